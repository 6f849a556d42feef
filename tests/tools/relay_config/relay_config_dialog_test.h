// tarvex112's window over a stand-in controller library: the controls, their texts and
// labels, what each flow shows and enables, the messages and where the caret goes after a
// calendar check, and a window that keeps its event loop while a call is slow.
// The cases live in a header so that Qt's meta-object code for them is compiled on its
// own.
#pragma once

#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/common/dialog_testing.h"
#include "tools/relay_config/relay_config_dialog.h"

namespace dialog_cases {

using dialog_testing::control;
using dialog_testing::open_box;

using relay_config::Block;

// A controller as the program's six calls see it. The calls come from the flow's thread;
// the test looks at them once the window is enabled again (the flow's thread has ended).
struct FakeController {
  // Value the open call returns; the message cases set it to -4 or -7 so that Read and Reboot fail
  // with "No Connect".
  int open_result = 0;
  // Bytes the get call hands out; read_block puts a controller_block here before each Read.
  Block block{};
  // Each call's name in order; the open entry also records type, host and port, so a case can
  // check which address the Read used.
  std::vector<std::string> calls;
  // One copy of the sent bytes per set call, for the Write case to check byte by byte.
  std::vector<Block> written;
  // The slow-call case holds this latch so that a Read stays inside its open call while the window
  // is checked.
  dialog_testing::Latch open_latch;

  // Builds the six calls in the order open, version, get, set, reboot, close; every lambda
  // captures this, so the FakeController must outlive the window built on them.
  relay_config::Library library() {
    return {
        [this](int type, const char* host, int port) {
          // Checked first in the open call, where the slow-call case keeps the Read waiting.
          open_latch.pass();
          calls.push_back("open " + std::to_string(type) + " " + host + " " + std::to_string(port));
          return open_result;
        },
        [this](int, unsigned char* version) {
          calls.emplace_back("version");
          // Fixed version bytes; the Read case expects them shown as "ver:01020304/5/6/0708":
          // bytes 1 to 4 joined, 5 and 6 alone, 7 and 8 joined, each in two digits.
          const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
          std::copy(std::begin(bytes), std::end(bytes), version);
          return 0;
        },
        [this](int, unsigned char* out) {
          calls.emplace_back("get");
          // Copies a whole Block into the caller's buffer, which must be at least a Block long.
          std::copy(block.begin(), block.end(), out);
          return 0;
        },
        [this](int, const unsigned char* in) {
          calls.emplace_back("set");
          Block b{};
          // Takes exactly b.size() bytes from the sent buffer, one full Block.
          std::copy(in, in + b.size(), b.begin());
          written.push_back(b);
          return 0;
        },
        [this](int) {
          calls.emplace_back("reboot");
          return 0;
        },
        [this](int) {
          calls.emplace_back("close");
          return 0;
        }};
  }
};

// A configured controller: model `model`, the toggles and calendar bytes as given.
inline Block controller_block(int model, int toggles, int calendar) {
  // Bytes not set below stay 0, among them byte 35, the event-to-server flag.
  Block b{};
  // Header bytes 0 to 31; the ports are high byte first: 0x13 * 256 + 0x89 = 5001 and 0x0B * 256 +
  // 0xB9 = 3001.
  const std::uint8_t head[] = {26,   0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,  // magic, MAC
                               10,   0,    0,    7,                       // address
                               255,  255,  0,    0,                       // mask
                               10,   0,    0,    1,                       // gateway
                               10,   0,    255,  255,                     // broadcast
                               0x13, 0x89,                                // port 5001
                               10,   0,    0,    100,                     // server
                               0x0B, 0xB9,                                // server port 3001
                               1};                                        // DHCP
  std::copy(std::begin(head), std::end(head), b.begin());
  // Byte 32 is the model a Read shows in the type-of-device field, 1167.
  b[32] = static_cast<std::uint8_t>(model);
  b[33] = 0x01;  // device ID 258
  b[34] = 0x02;
  // Byte 36 is the calendar switch; non-zero checks Calendar and enables Update and Clear after a
  // Read.
  b[36] = static_cast<std::uint8_t>(calendar);
  // Bytes 37 to 176 are ten 14-byte calendar records, and each byte holds its own offset, so
  // record r, byte k reads 14 * r + k: record 9, byte 13 is 139.
  for (int i = 0; i < 140; ++i) b[37 + i] = static_cast<std::uint8_t>(i);
  // From byte 177: toggles, inputs as toggle, the four relay boxes 1, 0, 1, 1, the four modes 2,
  // 5, 4, 3 and the four times 30, 0, 0, 200.
  const std::uint8_t relays[] = {0, 0, 1, 0, 1, 1, 2, 5, 4, 3, 30, 0, 0, 200};
  std::copy(std::begin(relays), std::end(relays), b.begin() + 177);
  // Replaces the 0 that relays put at 177, so only the toggles byte follows the argument.
  b[177] = static_cast<std::uint8_t>(toggles);
  return b;
}

// Control ids of the Read, Write, Reboot, Update and Clear buttons, as at, click and run look them
// up.
constexpr int kRead = 1013;
constexpr int kWrite = 1014;
constexpr int kReboot = 1071;
constexpr int kUpdate = 1203;
constexpr int kClear = 1204;

// Each case runs on a fresh window and FakeController made by init; the private DialogDriver base
// supplies at, text, click, run and type_into, and works on whatever window() returns.
class RelayConfigDialogTest : public QObject, private dialog_testing::DialogDriver {
  Q_OBJECT

 private:
  // Declared before dialog_, so even without cleanup the window, whose calls point into the fake,
  // is destroyed first.
  std::unique_ptr<FakeController> fake_;
  std::unique_ptr<relay_config::RelayConfigDialog> dialog_;

  QWidget* window() const override { return dialog_.get(); }
  bool busy() const override { return dialog_->busy(); }
  // Clicks the centre of the row's rectangle in the list viewport, so the pick goes through the
  // mouse as a user's would; the row must be visible.
  void pick_row(int row) {
    QTreeWidget* list = at<QTreeWidget>(1198);
    const QRect rect = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  }
  // Reads the given block through the Read button and fails the case if the flow left a message
  // box open.
  void read_block(const Block& block) {
    fake_->block = block;
    run(kRead);
    QVERIFY(open_box(dialog_.get()) == nullptr);
  }

 private slots:
  // Runs before each case: a new fake, a window on its library whose pause hook returns at once so
  // flows take no real time, then a wait until the window is on screen.
  void init() {
    fake_ = std::make_unique<FakeController>();
    dialog_ = std::make_unique<relay_config::RelayConfigDialog>(fake_->library(),
                                                                [](std::chrono::milliseconds) {});
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  // Runs after each case: a box still open means a flow raised a message the case did not expect;
  // the window goes before the fake its calls point into, and the wait lets every top-level window
  // close.
  void cleanup() {
    QVERIFY2(open_box(dialog_.get()) == nullptr, "a message box was left open");
    dialog_.reset();
    fake_.reset();
    QTRY_COMPARE(dialog_testing::open_windows(), 0);
  }

  // Each row pairs a control id with the caption the window must show on it.
  void controls_carry_their_texts_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("Read") << kRead << "Read";
    QTest::newRow("Write") << kWrite << "Write";
    QTest::newRow("Reboot") << kReboot << "Reboot";
    QTest::newRow("Exit") << 1 << "Exit";
    QTest::newRow("DHCP yes") << 1058 << "Yes";
    QTest::newRow("DHCP no") << 1059 << "No";
    QTest::newRow("event") << 1165 << "Event to Server";
    QTest::newRow("calendar") << 1164 << "Calendar";
    QTest::newRow("toggles") << 1166 << "Toggles";
    QTest::newRow("inputs") << 1168 << "Inputs as Toggle";
    QTest::newRow("relay 1") << 1190 << "Relay 1";
    QTest::newRow("relay 4") << 1193 << "Relay 4";
    QTest::newRow("relay 1 toggle") << 1170 << "Toggle";
    QTest::newRow("relay 2 momentary") << 1176 << "Momentary";
    QTest::newRow("relay 3 momentary toggle") << 1182 << "Momentary toggle";
    QTest::newRow("relay 4 timed") << 1188 << "Timed";
    QTest::newRow("relay 4 timed toggle") << 1189 << "Timed toggle";
    QTest::newRow("Update") << kUpdate << "Update";
    QTest::newRow("Clear") << kClear << "Clear";
  }
  void controls_carry_their_texts() {
    QFETCH(int, id);
    QFETCH(QString, text);
    dialog_testing::verify_caption(dialog_.get(), id, text);
  }

  // Each row pairs a field's control id with the label beside it; several fields share a label
  // such as Port or Sec.
  void fields_carry_their_labels_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("label");
    QTest::newRow("host") << 1026 << "Connect to IP";
    QTest::newRow("host port") << 1027 << "Port";
    QTest::newRow("MAC") << 1002 << "MAC";
    QTest::newRow("address") << 1008 << "IP address";
    QTest::newRow("port") << 1004 << "Port";
    QTest::newRow("gateway") << 1009 << "Gateway";
    QTest::newRow("mask") << 1017 << "Mask";
    QTest::newRow("server") << 1010 << "IP Server";
    QTest::newRow("server port") << 1011 << "Port";
    QTest::newRow("DHCP") << 1058 << "DHCP";
    QTest::newRow("device ID") << 1064 << "Device ID";
    QTest::newRow("type of device") << 1167 << "Type of device";
    QTest::newRow("relay 3 time") << 1196 << "Sec";
    QTest::newRow("day type") << 1078 << "Type";
    QTest::newRow("relay") << 1079 << "Relay";
    QTest::newRow("on hour") << 1080 << "Hour ";
    QTest::newRow("off second") << 1085 << "Sec";
    QTest::newRow("on year") << 1088 << "Year";
    QTest::newRow("off month") << 1090 << "Mon";
  }
  void fields_carry_their_labels() {
    QFETCH(int, id);
    QFETCH(QString, label);
    dialog_testing::verify_label(dialog_.get(), id, label);
  }

  // Every row of the window's layout table, as built: kind, caption, label, keys, size and
  // cell. The lists above hold the ids and texts the window must show; this holds the
  // window to its own table.
  void every_row_of_the_layout_is_built() {
    // Checks the layout table one part at a time and stops after the first part that fails, so one
    // fault is not repeated over every later row.
    for (std::span<const dialog_layout::Control> part : relay_config::RelayConfigDialog::layout()) {
      dialog_testing::verify_layout(dialog_.get(), part);
      if (QTest::currentTestFailed()) return;
    }
  }

  void mnemonics_reach_one_field_each() {
    // Returns the mnemonic letters found, after checking that each leads to one field.
    const std::set<QChar> letters = dialog_testing::verify_mnemonics(dialog_.get());
    if (QTest::currentTestFailed()) return;
    QVERIFY(letters.contains(QLatin1Char('c')));  // "Connect to IP", the first label
  }

  void the_window_starts_as_the_program_always_has() {
    // Title, default address and port are fixed before any Read, and Exit (id 1) is the default
    // button.
    QCOMPARE(dialog_->windowTitle(), QString("Configuration utility for TAMR112/114"));
    QCOMPARE(text(1026), QString("192.168.100.5"));
    QCOMPARE(text(1027), QString("5000"));
    QVERIFY(at<QPushButton>(1)->isDefault());
    // Write, Update, Clear and Event to Server start disabled; the id is printed on failure to say
    // which.
    for (int id : {kWrite, kUpdate, kClear, 1165})
      QVERIFY2(!at(id)->isEnabled(), qPrintable(QString::number(id)));
    // The first mode of each relay, ids 1170, 1175, 1180 and 1185, starts checked.
    for (int relay = 0; relay < 4; ++relay)
      QVERIFY(at<QRadioButton>(1170 + 5 * relay)->isChecked());
    // Neither DHCP choice is checked, so a Write before any Read stops on the undefined DHCP
    // choice.
    QVERIFY(!at<QRadioButton>(1058)->isChecked() && !at<QRadioButton>(1059)->isChecked());
    // The version label 1020 stays empty until a Read fills it.
    QCOMPARE(at<QLabel>(1020)->text(), QString());

    QTreeWidget* list = at<QTreeWidget>(1198);
    QCOMPARE(list->topLevelItemCount(), 0);
    const QStringList headers = {"N",   "Type", "N Rel", "Hour", "Min", "Sec", "Hour", "Min",
                                 "Sec", "Day",  "Mon",   "Year", "Day", "Mon", "Year"};
    // The nine fixed widths sum to 300, so the last six columns share what is left: a list 600
    // wide gives (600 - 300) / 6 = 50 each.
    const int widths[] = {30, 30, 40, 35, 30, 35, 35, 30, 35};
    QCOMPARE(list->columnCount(), headers.size());
    for (int c = 0; c < headers.size(); ++c) {
      QCOMPARE(list->headerItem()->text(c), headers[c]);
      QCOMPARE(list->columnWidth(c), c < 9 ? widths[c] : (list->width() - 300) / 6);
    }
    // A click picks whole rows, the unit the calendar editor works on.
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);

    // Each help line must appear as the whole text of some label.
    const QStringList help = {
        "Type: 1-Sunday, 2-Monday, 3-Tuesday, 4-Wednesday, 5-Thursday, 6-Friday, 7-Saturday, 8 - "
        "All days ",
        "9-Saturday+Sunday (7,1), 10- (2,3,4,5,6), 11-(2,4,6,1), 12-(3,5,7)",
        "Relay: Number of relay 1, 2 or 3 (for TAMR123) and 1,2,3 or 4 for TAMR114"};
    QStringList shown;
    // Gathers every label's text, so the help lines pass wherever in the window they sit.
    for (QLabel* label : dialog_->findChildren<QLabel*>()) shown << label->text();
    for (const QString& line : help) QVERIFY2(shown.contains(line), qPrintable(line));
  }

  // Each row types keys into a field and names what must remain: "50a0-" leaves "500", "2555.0"
  // leaves "255.0" because a fourth digit in a group is refused, and the MAC field keeps every
  // key.
  void keys_the_fields_could_never_take_are_refused_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("port: digits only") << 1027 << "50a0-"
                                       << "500";
    QTest::newRow("relay time: digits only") << 1194 << " 3x0"
                                             << "30";
    QTest::newRow("calendar field: digits only") << 1088 << "2O13"
                                                 << "213";
    QTest::newRow("address: four groups of three") << 1026 << "10.0.0.1.2"
                                                   << "10.0.0.12";
    QTest::newRow("address: no letters") << 1008 << "1a9.1:2"
                                         << "19.12";
    QTest::newRow("address: three digits a group") << 1017 << "2555.0"
                                                   << "255.0";
    QTest::newRow("MAC: as typed") << 1002 << "00:0A:ff:g"
                                   << "00:0A:ff:g";
  }
  void keys_the_fields_could_never_take_are_refused() {
    QFETCH(int, id);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    type_into(id, keys);
    // this-> reaches the driver's text(), which the fetched QString named text hides.
    QCOMPARE(this->text(id), text);
  }

  void read_fills_the_fields_and_enables_write() {
    // Model 114 with toggles on and calendar off.
    read_block(controller_block(114, 1, 0));
    // A Read opens the default address, asks for version and block, then closes; the pause the
    // flow takes is not logged here, because the hook records nothing.
    QCOMPARE(fake_->calls,
             (std::vector<std::string>{"open 1112 192.168.100.5 5000", "version", "get", "close"}));
    // The MAC shows each byte in hex without padding, so 0x00 shows as 0; the device ID is 0x01 *
    // 256 + 0x02 = 258.
    const std::pair<int, const char*> fields[] = {{1002, "0:1a:2b:3c:4d:5e"},
                                                  {1008, "10.0.0.7"},
                                                  {1017, "255.255.0.0"},
                                                  {1009, "10.0.0.1"},
                                                  {1004, "5001"},
                                                  {1010, "10.0.0.100"},
                                                  {1011, "3001"},
                                                  {1064, "258"},
                                                  {1167, "114"},
                                                  {1194, "30"},
                                                  {1195, "0"},
                                                  {1196, "0"},
                                                  {1197, "200"}};
    for (const auto& [id, expected] : fields) QCOMPARE(text(id), QString(expected));
    QCOMPARE(at<QLabel>(1020)->text(), QString("ver:01020304/5/6/0708"));
    QVERIFY(at<QRadioButton>(1058)->isChecked() && !at<QRadioButton>(1059)->isChecked());
    QVERIFY(at<QCheckBox>(1166)->isChecked() && !at<QCheckBox>(1168)->isChecked());
    QVERIFY(!at<QCheckBox>(1164)->isChecked());
    // Bytes 179..186: relay boxes 1, 0, 1, 1 and modes 2, 5, 4, 3.
    const bool enabled[] = {true, false, true, true};
    for (int relay = 0; relay < 4; ++relay) {
      QCOMPARE(at<QCheckBox>(1190 + relay)->isChecked(), enabled[relay]);
    }
    QVERIFY(at<QRadioButton>(1171)->isChecked());  // relay 1: mode 2
    QVERIFY(at<QRadioButton>(1179)->isChecked());  // relay 2: mode 5
    QVERIFY(at<QRadioButton>(1183)->isChecked());  // relay 3: mode 4
    QVERIFY(at<QRadioButton>(1187)->isChecked());  // relay 4: mode 3

    QTreeWidget* list = at<QTreeWidget>(1198);
    // Ten records of 14 bytes fill the list; column 0 numbers the rows from 1.
    QCOMPARE(list->topLevelItemCount(), 10);
    QCOMPARE(list->topLevelItem(9)->text(0), QString("10"));
    QCOMPARE(list->topLevelItem(9)->text(1), QString("126"));   // record 9, byte 0
    QCOMPARE(list->topLevelItem(9)->text(14), QString("139"));  // record 9, byte 13
    QVERIFY(at(kWrite)->isEnabled());
  }

  // Toggle boxes follow the model, and 112 and 123 disable them; relay controls need a model that
  // offers toggles and the toggles byte set; Update and Clear follow the calendar byte.
  void read_sets_what_is_enabled_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("toggles");
    QTest::addColumn<int>("calendar");
    QTest::addColumn<bool>("toggle_boxes");
    QTest::addColumn<bool>("relay_controls");
    QTest::addColumn<bool>("calendar_buttons");
    QTest::newRow("114, toggles on") << 114 << 1 << 0 << true << true << false;
    QTest::newRow("114, no toggles service") << 114 << 0 << 0 << true << false << false;
    QTest::newRow("112 never offers toggles") << 112 << 1 << 0 << false << false << false;
    QTest::newRow("123 never offers toggles") << 123 << 1 << 1 << false << false << true;
    QTest::newRow("calendar on") << 114 << 0 << 1 << true << false << true;
  }
  void read_sets_what_is_enabled() {
    QFETCH(int, model);
    QFETCH(int, toggles);
    QFETCH(int, calendar);
    QFETCH(bool, toggle_boxes);
    QFETCH(bool, relay_controls);
    QFETCH(bool, calendar_buttons);
    read_block(controller_block(model, toggles, calendar));
    QCOMPARE(at(1166)->isEnabled(), toggle_boxes);
    QCOMPARE(at(1168)->isEnabled(), toggle_boxes);
    // Ids 1170 to 1197 cover every relay mode, box and time control, so one flag is checked for
    // them all.
    for (int id = 1170; id <= 1197; ++id) {
      QVERIFY2(at(id)->isEnabled() == relay_controls, qPrintable(QString::number(id)));
    }
    QCOMPARE(at(kUpdate)->isEnabled(), calendar_buttons);
    QCOMPARE(at(kClear)->isEnabled(), calendar_buttons);
    // Event to Server stays disabled whatever the block says.
    QVERIFY(!at(1165)->isEnabled());
  }

  void clicks_enable_the_controls_they_govern() {
    // Toggles off, so the relay controls start disabled; Inputs as Toggle alone enables them, and
    // Calendar alone enables Update and Clear.
    read_block(controller_block(114, 0, 0));
    click(1168);  // "Inputs as Toggle"
    QVERIFY(at(1170)->isEnabled() && at(1190)->isEnabled() && at(1197)->isEnabled());
    click(1168);
    QVERIFY(!at(1170)->isEnabled() && !at(1190)->isEnabled() && !at(1197)->isEnabled());
    click(1164);  // "Calendar"
    QVERIFY(at(kUpdate)->isEnabled() && at(kClear)->isEnabled());
    click(1164);
    QVERIFY(!at(kUpdate)->isEnabled() && !at(kClear)->isEnabled());
  }

  void write_sends_the_block_of_the_fields_as_edited() {
    read_block(controller_block(114, 1, 0));
    type_into(1008, "192.168.7.9");
    type_into(1011, "70000");  // low 16 bits: 4464
    type_into(1196, "300");    // low byte: 44
    click(1059);               // DHCP "No"
    click(1192);               // relay 3 off
    click(1176);               // relay 2 "Momentary"
    // A calendar record edited through the list: its texts go out as numbers.
    click(1164);
    click(1166);  // toggles off, or the calendar could not be written
    pick_row(0);
    QCOMPARE(text(1079), QString("1"));  // record 0 holds 0, 1, 2, ...
    // Day type 8 and relay 4 both fit a 114.
    type_into(1078, "8");
    type_into(1079, "4");
    // Typed as "07": the list keeps the text as typed while the Write sends the number 7.
    type_into(1080, "07");
    click(kUpdate);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    QCOMPARE(at<QTreeWidget>(1198)->topLevelItem(0)->text(3), QString("07"));

    run(kWrite);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    QCOMPARE(fake_->written.size(), std::size_t{1});
    const Block& w = fake_->written[0];
    QCOMPARE(w[0], std::uint8_t{26});
    // Bytes 7 to 10 carry the typed address.
    QCOMPARE((std::array<int, 4>{w[7], w[8], w[9], w[10]}), (std::array<int, 4>{192, 168, 7, 9}));
    // Server port, bytes 29 and 30, high byte first: 70000 does not fit in 16 bits, so 70000 -
    // 65536 = 4464 goes out.
    QCOMPARE(w[29] * 256 + w[30], 70000 & 0xFFFF);
    QCOMPARE(w[31], std::uint8_t{0});
    // Calendar byte set by the click on 1164.
    QCOMPARE(w[36], std::uint8_t{1});
    // Record 0's first four bytes: day type 8, relay 4, hour 7 from "07", and byte 3 as read.
    QCOMPARE((std::array<int, 4>{w[37], w[38], w[39], w[40]}), (std::array<int, 4>{8, 4, 7, 3}));
    QCOMPARE(w[177], std::uint8_t{0});
    QCOMPARE(w[181], std::uint8_t{0});  // relay 3
    QCOMPARE(w[184], std::uint8_t{2});  // relay 2's mode
    // Relay 3's time: 300 typed keeps only its low byte, 300 - 256 = 44.
    QCOMPARE(w[189], std::uint8_t{44});
    // A finished Write disables Write, Update and Clear until the next Read.
    QVERIFY(!at(kWrite)->isEnabled() && !at(kUpdate)->isEnabled() && !at(kClear)->isEnabled());
  }

  void clear_zeroes_the_picked_row_only() {
    // Calendar on, so Clear is enabled; row 4 is the fifth record.
    read_block(controller_block(114, 0, 1));
    pick_row(4);
    const QString day_type = text(1078);
    click(kClear);
    // Clear raises no message once a row is picked.
    QVERIFY(open_box(dialog_.get()) == nullptr);
    QTreeWidget* list = at<QTreeWidget>(1198);
    // Columns 1 to 14 become 0 while the row number in column 0 stays.
    for (int c = 1; c <= 14; ++c) QCOMPARE(list->topLevelItem(4)->text(c), QString("0"));
    QCOMPARE(list->topLevelItem(4)->text(0), QString("5"));
    // Record 3 is untouched: 42 = 3 * 14, its first byte.
    QCOMPARE(list->topLevelItem(3)->text(1), QString("42"));
    // The edit fields keep the picked values; only the list row is cleared.
    QCOMPARE(text(1078), day_type);
  }

  // read_first loads a calendar-on block before the clicks; open_result is set after that Read, so
  // it affects only the flows the clicks start.
  void messages_come_in_a_box_with_their_caption_data() {
    QTest::addColumn<bool>("read_first");
    QTest::addColumn<int>("open_result");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QMessageBox::Icon>("icon");
    const QString program = "tarvex112";
    // Read and Reboot both show No Connect for a failing open, with the program's name as caption
    // and no icon.
    QTest::newRow("no controller on Read")
        << false << -4 << QList<int>{kRead} << "No Connect" << program << QMessageBox::NoIcon;
    QTest::newRow("no controller on Reboot")
        << false << -7 << QList<int>{kReboot} << "No Connect" << program << QMessageBox::NoIcon;
    // With calendar on from the Read, checking Toggles (1166) makes Write refuse with this
    // message.
    QTest::newRow("toggles with calendar")
        << true << 0 << QList<int>{1166, kWrite}
        << "The toggles service is not compatible with calendar" << program << QMessageBox::NoIcon;
    QTest::newRow("Update before a pick")
        << true << 0 << QList<int>{kUpdate} << "The user isn't selected"
        << "Modify" << QMessageBox::Information;
    QTest::newRow("Clear before a pick")
        << true << 0 << QList<int>{kClear} << "The user isn't selected"
        << "Modify" << QMessageBox::Information;
  }
  void messages_come_in_a_box_with_their_caption() {
    QFETCH(bool, read_first);
    QFETCH(int, open_result);
    QFETCH(QList<int>, clicks);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(QMessageBox::Icon, icon);
    if (read_first) read_block(controller_block(114, 0, 1));
    fake_->open_result = open_result;
    for (int id : clicks) click(id);
    QMessageBox* box = nullptr;
    // Waits for the box, which may show only after events are processed.
    QTRY_VERIFY((box = open_box(dialog_.get())) != nullptr);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->windowTitle(), caption);
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // Closing with Ok must end the flow, and busy() then reports no flow left.
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(open_box(dialog_.get()) == nullptr);
    QVERIFY(!dialog_->busy());
  }

  void a_failed_calendar_check_puts_the_caret_in_its_field_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("focus");
    QTest::addColumn<QString>("text");
    QTest::newRow("day type 14") << "114" << 1078 << "14" << 1078
                                 << "The type of calender isn't correct";
    // An unknown model fails before any row field is checked, and focus goes to the type-of-device
    // field 1167.
    QTest::newRow("a model the program does not know")
        << "113" << 1080 << "1" << 1167 << "The type of device isn't correct";
    QTest::newRow("relay 3 of a 112")
        << "112" << 1079 << "3" << 1079 << "The number of relay isn't correct";
    QTest::newRow("switch-off minute 60")
        << "114" << 1084 << "60" << 1084 << "The time (minute) of calender isn't correct";
    QTest::newRow("switch-on year 2013")
        << "114" << 1088 << "2013" << 1088 << "The date (year) of calender isn't correct";
  }
  void a_failed_calendar_check_puts_the_caret_in_its_field() {
    QFETCH(QString, model);
    QFETCH(int, field);
    QFETCH(QString, value);
    QFETCH(int, focus);
    QFETCH(QString, text);
    read_block(controller_block(114, 0, 1));
    pick_row(0);
    // Record 0 holds 0, 1, 2, ...: a valid row once its day type is one.
    type_into(1078, "1");
    type_into(1167, model);
    type_into(field, value);
    // Field ids run from 1078 upward beside list columns 1 upward, so field - 1077 is the column:
    // 1088 maps to column 11.
    const QString before = at<QTreeWidget>(1198)->topLevelItem(0)->text(field - 1077);
    click(kUpdate);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = open_box(dialog_.get())) != nullptr);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->windowTitle(), QString("Modify"));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(open_box(dialog_.get()) == nullptr);
    QLineEdit* focused = at<QLineEdit>(focus);
    // The failing field gets focus with all its text selected, so the next key replaces the bad
    // value.
    QTRY_COMPARE(dialog_->focusWidget(), static_cast<QWidget*>(focused));
    QCOMPARE(focused->selectedText(), focused->text());
    QVERIFY(!focused->text().isEmpty());
    // A failed check leaves the list row as it was.
    QCOMPARE(at<QTreeWidget>(1198)->topLevelItem(0)->text(field - 1077), before);
  }

  void the_window_keeps_its_event_loop_while_a_call_is_slow() {
    // Holding the latch keeps the Read waiting in its open call on the flow's thread.
    fake_->open_latch.hold();
    click(kRead);
    // waiting() shows the flow has reached open before the window is checked.
    QTRY_VERIFY(fake_->open_latch.waiting());
    QVERIFY(!dialog_->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    bool ticked = false;
    // A timer on the window firing shows its event loop still runs while the flow waits.
    QTimer::singleShot(20, dialog_.get(), [&ticked] { ticked = true; });
    QTRY_VERIFY(ticked);
    // Neither a second flow nor closing the window gets in while the first runs.
    click(kReboot);
    // reject, the path of Escape and of closing, is ignored while a flow runs.
    dialog_->reject();
    QVERIFY(dialog_->isVisible());
    // Still busy, since the held Read has not ended.
    QVERIFY(dialog_->busy());

    // Lets open return; the flow then runs version, get and close.
    fake_->open_latch.release();
    QTRY_VERIFY(dialog_->isEnabled());
    QVERIFY(!dialog_->busy());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QCOMPARE(fake_->calls.size(), std::size_t{4});  // open, version, get, close: no reboot
    QVERIFY(at(kWrite)->isEnabled());
  }

  void the_about_item_opens_the_about_box() {
    // The About item is found by object name "16"; it sits in the window's actions, which the
    // context menu shows.
    QAction* item = dialog_->findChild<QAction*>("16");
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QString("&About Tarvex..."));
    QVERIFY(dialog_->actions().contains(item));
    QCOMPARE(dialog_->contextMenuPolicy(), Qt::ActionsContextMenu);
    item->trigger();
    QDialog* about = nullptr;
    // Waits for a child dialog named "about" to appear and be visible.
    QTRY_VERIFY((about = dialog_->findChild<QDialog*>("about")) != nullptr && about->isVisible());
    QCOMPARE(about->windowTitle(), QString("About Lunder"));
    QStringList lines;
    for (QLabel* label : about->findChildren<QLabel*>()) lines << label->text();
    QVERIFY(lines.contains("Tarvex Version 1.2 for TAMR "));
    QPushButton* ok = about->findChild<QPushButton*>();
    QCOMPARE(ok->text(), QString("OK"));
    ok->click();
    // OK must close the about dialog and remove it, so it is no longer found as a child.
    QTRY_VERIFY(dialog_->findChild<QDialog*>("about") == nullptr);
  }
};

}  // namespace dialog_cases
