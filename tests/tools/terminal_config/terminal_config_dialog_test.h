// lunder321's window over a stand-in terminal library: the controls, their texts and
// labels, what Read shows and Write sends, the messages with their captions, the firmware
// flow with its question, and the flash status.
// The cases live in a header so that Qt's meta-object code for them is compiled on its
// own.
#pragma once

#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/common/dialog_testing.h"
#include "tools/terminal_config/terminal_config_dialog.h"

// Registers the vector type with Qt's meta-type system, which QTest::addColumn and QFETCH need for
// the expected-calls column.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace dialog_cases {

using dialog_testing::control;
using dialog_testing::open_box;

using terminal_config::Block;

// A type 321 terminal as the program's calls see them. The calls come from the flow's
// thread; the test looks at them once the flow has ended.
struct FakeTerminal {
  // Returned by open. With 0 a flow goes on; the message test sets -4 so that every button's flow
  // stops after open.
  int open_result = 0;
  // Returned by update. With 1 the flow reports Firmware is updated.; with 0 it reports Update
  // error of firmware.
  int update_result = 1;
  // What get copies out to the dialog on Read.
  Block block{};
  std::vector<std::string> calls;
  // Each block passed to set, one per Write.
  std::vector<Block> written;
  // The length of each image passed to update, checked against the file's size.
  std::vector<int> image_lengths;

  // The lambdas capture this, so the FakeTerminal must outlive the dialog that holds them, and
  // cleanup resets the dialog first. The lambdas are positional and must follow the order of
  // Library's members.
  terminal_config::Library library() {
    return {
        [this](int ms) {
          calls.push_back("timeout " + std::to_string(ms));
          return 0;
        },
        [this](int type, const char* host, int port) {
          calls.push_back("open " + std::to_string(type) + " " + host + " " + std::to_string(port));
          return open_result;
        },
        [this](int, unsigned char* version) {
          calls.emplace_back("version");
          // Fixed version bytes 1 to 8, which the version label shows as ver:01020304/5/6/0708.
          const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
          std::copy(std::begin(bytes), std::end(bytes), version);
          return 0;
        },
        [this](int, unsigned char* out) {
          calls.emplace_back("get");
          // Copies the whole block, so out must have room for a Block's size.
          std::copy(block.begin(), block.end(), out);
          return 0;
        },
        [this](int, const unsigned char* in) {
          calls.emplace_back("set");
          Block b{};
          // Reads exactly one Block's size of bytes from in.
          std::copy(in, in + b.size(), b.begin());
          written.push_back(b);
          return 0;
        },
        [this](int) {
          calls.emplace_back("reboot");
          return 0;
        },
        [this](int, const unsigned char*, int length) {
          calls.emplace_back("update");
          image_lengths.push_back(length);
          return update_result;
        },
        [this](int, unsigned char* status) {
          calls.emplace_back("flash");
          *status = 0x8C;
          return 0;
        },
        [this](int) {
          calls.emplace_back("close");
          return 0;
        }};
  }
};

// A type 321 block with every shown field set to something recognisable (little-endian).
inline Block terminal_block() {
  Block b{};
  // Bytes past the head keep 0xEE, so a Write that disturbs them, such as at byte 127, is noticed.
  b.fill(0xEE);
  // Offsets from the comments: magic 0, MAC 1 to 6, address 7 to 10, mask 11 to 14, gateway 15 to
  // 18, broadcast 19 to 22, port 23 and 24, server 25 to 28, server port 29 and 30, mode 31, DHCP
  // 33, device ID 34 and 35, date 36 to 39, version 40, release 41, size 42 to 45, DCR 46, DTR 47,
  // PGC 48, level 49 and 50, dark 53.
  const std::uint8_t head[] = {26,   0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,  // magic, MAC
                               10,   0,    0,    7,                       // address
                               255,  255,  0,    0,                       // mask
                               10,   0,    0,    1,                       // gateway
                               10,   0,    255,  255,                     // broadcast
                               0x89, 0x13,                                // port 5001
                               10,   0,    0,    100,                     // server
                               0xB9, 0x0B,                                // server port 3001
                               1,    0x77, 0,                     // active mode, unnamed, no DHCP
                               0x02, 0x01,                        // device ID 258
                               13,   12,   0xEA, 0x07,            // 13 / 12 / 2026
                               5,    2,                           // version, release
                               0x00, 0x01, 0x2C, 0x01,            // 256 x 300
                               3,    26,   15,                    // DCR, DTR, PGC
                               0xA0, 0x0F,                        // detection level 4000
                               1,    30,   130,  9,               // unnamed, unnamed, dark, unnamed
                               1,    2,    3,    4,    5,    6};  // unnamed, kept; 59 and 60 zeroed
  std::copy(std::begin(head), std::end(head), b.begin());
  return b;
}

// The same button ids as in the emulated test.
constexpr int kRead = 1013;
constexpr int kWrite = 1014;
constexpr int kReboot = 1071;
constexpr int kFirmwareUpdate = 1080;
constexpr int kSetFlash = 1082;

// Each case builds a FakeTerminal and a dialog that calls only its library. The overrides give the
// driver base the window and the busy flag.
class TerminalConfigDialogTest : public QObject, private dialog_testing::DialogDriver {
  Q_OBJECT

 private:
  std::unique_ptr<FakeTerminal> fake_;
  std::unique_ptr<terminal_config::ConfigDialog> dialog_;

  QWidget* window() const override { return dialog_.get(); }
  bool busy() const override { return dialog_->busy(); }
  // Loads the sample block, runs Read and checks that it ended without a box. It then clears the
  // call log, so a case sees only the calls of the step it tests.
  void read_block() {
    fake_->block = terminal_block();
    run(kRead);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    fake_->calls.clear();
  }

 private slots:
  void init() {
    fake_ = std::make_unique<FakeTerminal>();
    // The second argument takes a duration and does nothing, so any wait the dialog asks for
    // returns at once.
    dialog_ = std::make_unique<terminal_config::ConfigDialog>(fake_->library(),
                                                              [](std::chrono::milliseconds) {});
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  void cleanup() {
    QVERIFY2(open_box(dialog_.get()) == nullptr, "a message box was left open");
    dialog_.reset();
    // The dialog goes first, since its library lambdas point into fake_.
    fake_.reset();
    QTRY_COMPARE(dialog_testing::open_windows(), 0);
  }

  void the_window_starts_as_the_program_always_has() {
    // Building the dialog sets a 100 ms timeout and opens no connection.
    QCOMPARE(fake_->calls, std::vector<std::string>{"timeout 100"});
    QCOMPARE(dialog_->windowTitle(), QString("Configuration utility for VORN321 v5.x"));
    QCOMPARE(text(1026), QString("192.168.100.2"));
    QCOMPARE(text(1027), QString("5000"));
    QCOMPARE(text(1081), QString("vorn321.bin"));
    // The Exit button, id 1, is the default button.
    QVERIFY(at<QPushButton>(1)->isDefault());
    // Write, image width, image height and the flash status field start disabled; qPrintable names
    // the failing id.
    for (int id : {kWrite, 1049, 1050, 1083})
      QVERIFY2(!at(id)->isEnabled(), qPrintable(QString::number(id)));
    // Neither a mode nor DHCP is chosen before a Read.
    for (int id : {1023, 1024, 1058, 1059}) QVERIFY(!at<QRadioButton>(id)->isChecked());
    QStringList frames;
    // Group box titles, in the order findChildren lists them.
    for (QGroupBox* frame : dialog_->findChildren<QGroupBox*>()) frames << frame->title();
    QCOMPARE(frames,
             (QStringList{"Properties of image", "Registers of sensor", "Properties of device"}));
  }

  void controls_carry_their_texts_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("Read") << kRead << "Read";
    QTest::newRow("Write") << kWrite << "Write";
    QTest::newRow("Reboot") << kReboot << "Reboot";
    QTest::newRow("Exit") << 1 << "Exit";
    QTest::newRow("passive") << 1023 << "Passive mode (Server)";
    QTest::newRow("active") << 1024 << "Active mode (Client)";
    QTest::newRow("DHCP yes") << 1058 << "Yes";
    QTest::newRow("DHCP no") << 1059 << "No";
    QTest::newRow("firmware") << kFirmwareUpdate << "Firmware Update";
    QTest::newRow("flash") << kSetFlash << "Set flash";
  }
  void controls_carry_their_texts() {
    QFETCH(int, id);
    QFETCH(QString, text);
    dialog_testing::verify_caption(dialog_.get(), id, text);
  }

  void fields_carry_their_labels_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("label");
    // Three fields share the label Port, so the rows are named by id at addRow.
    const std::pair<int, const char*> rows[] = {{1026, "Connect to IP"},
                                                {1027, "Port"},
                                                {1002, "MAC"},
                                                {1008, "IP address"},
                                                {1004, "Port"},
                                                {1009, "Gateway"},
                                                {1017, "Mask"},
                                                {1010, "IP Server"},
                                                {1011, "Port"},
                                                {1023, "Device mode"},
                                                {1058, "DHCP"},
                                                {1049, "Image width"},
                                                {1050, "Image height"},
                                                {1066, "DCR"},
                                                {1068, "DTR"},
                                                {1069, "PGC"},
                                                {1070, "Fingerprint detection level"},
                                                {1079, "Threshold of dark"},
                                                {1064, "Device ID"},
                                                {1074, "Production date"},
                                                {1077, "Version"},
                                                {1078, "Release"},
                                                {1081, "Firmware"}};
    for (const auto& [id, label] : rows) {
      QTest::addRow("%d", id) << id << QString(label);
    }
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
    dialog_testing::verify_layout(dialog_.get(), terminal_config::ConfigDialog::layout());
  }

  void mnemonics_reach_one_field_each() {
    const std::set<QChar> letters = dialog_testing::verify_mnemonics(dialog_.get());
    // Stops after a failure inside verify_mnemonics, so one fault is not reported twice.
    if (QTest::currentTestFailed()) return;
    // At least 11 distinct letters.
    QVERIFY(letters.size() > 10);
  }

  void address_fields_take_four_octets_and_number_fields_a_sign() {
    // The a is refused, and the trailing dot would open a fifth octet, so the text stays
    // 127.0.0.1.
    type_into(1026, "127.0.0.1a.");
    QCOMPARE(text(1026), QString("127.0.0.1"));
    // The x is dropped, leaving 10.2.
    type_into(1010, "1x0.2");
    QCOMPARE(text(1010), QString("10.2"));
    // A number field reads " -5" as the C library does: the window lets it through.
    type_into(1066, " -5");
    QCOMPARE(text(1066), QString(" -5"));
  }

  void read_fills_the_fields_and_enables_write() {
    fake_->block = terminal_block();
    run(kRead);
    // The timeout 100 entry is left from construction. Read opens the host and port from the
    // fields, reads the version and the block, then closes.
    QCOMPARE(fake_->calls, (std::vector<std::string>{"timeout 100", "open 321 192.168.100.2 5000",
                                                     "version", "get", "close"}));
    // Little-endian traces: port 0x89 + 256 * 0x13 = 5001, year 0xEA + 256 * 0x07 = 2026, height
    // 0x2C + 256 * 0x01 = 300 and level 0xA0 + 256 * 0x0F = 4000. Each MAC byte is hex without
    // padding, so 0x00 shows as 0.
    const std::pair<int, const char*> fields[] = {{1002, "0:1a:2b:3c:4d:5e"},
                                                  {1008, "10.0.0.7"},
                                                  {1017, "255.255.0.0"},
                                                  {1009, "10.0.0.1"},
                                                  {1004, "5001"},
                                                  {1010, "10.0.0.100"},
                                                  {1011, "3001"},
                                                  {1064, "258"},
                                                  {1074, "13"},
                                                  {1075, "12"},
                                                  {1076, "2026"},
                                                  {1077, "5"},
                                                  {1078, "2"},
                                                  {1049, "256"},
                                                  {1050, "300"},
                                                  {1066, "3"},
                                                  {1068, "26"},
                                                  {1069, "15"},
                                                  {1070, "4000"},
                                                  {1079, "130"}};
    for (const auto& [id, expected] : fields) {
      // On failure the message names the id and what the field holds.
      QVERIFY2(text(id) == expected, qPrintable(QString::number(id) + ": " + text(id)));
    }
    QCOMPARE(at<QLabel>(1020)->text(), QString("ver:01020304/5/6/0708"));
    // Mode byte 1 checks Active, and DHCP byte 0 checks No.
    QVERIFY(at<QRadioButton>(1024)->isChecked() && !at<QRadioButton>(1023)->isChecked());
    QVERIFY(at<QRadioButton>(1059)->isChecked() && !at<QRadioButton>(1058)->isChecked());
    QVERIFY(at(kWrite)->isEnabled());
    // Image width stays disabled after a Read, so its value can't be edited.
    QVERIFY(!at(1049)->isEnabled());
  }

  void write_sends_the_block_of_the_fields_as_edited() {
    read_block();
    type_into(1066, "300");    // DCR, one byte: 44
    type_into(1070, "70000");  // two bytes: 4464
    type_into(1076, "x");      // not a number: 0
    click(1023);               // passive
    click(1058);               // DHCP on
    run(kWrite);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    // Write opens and closes its own connection around a single set call.
    QCOMPARE(fake_->calls,
             (std::vector<std::string>{"open 321 192.168.100.2 5000", "set", "close"}));
    QCOMPARE(fake_->written.size(), std::size_t{1});
    const Block& w = fake_->written[0];
    const Block r = terminal_block();
    QCOMPARE(w[0], std::uint8_t{26});
    QCOMPARE(w[31], std::uint8_t{0});
    QCOMPARE(w[33], std::uint8_t{1});
    // 300 keeps only its low byte: 0x12C & 0xFF = 0x2C = 44.
    QCOMPARE(w[46], std::uint8_t{44});
    // 70000 keeps its low 16 bits: 0x11170 & 0xFFFF = 4464.
    QCOMPARE(w[49] + 256 * w[50], 70000 & 0xFFFF);
    // Year bytes 38 and 39 hold 0 because x is not a number.
    QCOMPARE(w[38] + 256 * w[39], 0);
    // Bytes 59 and 60 are zeroed on Write, while their neighbours are kept.
    QCOMPARE(w[59] + w[60], 0);
    // Broadcast bytes 19 to 22, bytes 32, 51, 52, 54 to 58 and 61, and byte 127 beyond the head
    // all come back as read.
    for (int kept : {19, 20, 21, 22, 32, 51, 52, 54, 55, 56, 57, 58, 61, 127}) {
      QVERIFY2(w[kept] == r[kept], qPrintable(QString::number(kept)));
    }
    QVERIFY(!at(kWrite)->isEnabled());
  }

  void messages_come_in_a_box_with_their_caption_data() {
    QTest::addColumn<bool>("read_first");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("Read") << false << kRead << "No Connect";
    QTest::newRow("Reboot") << false << kReboot << "No Connect";
    // Write's message differs from the others in case and in its full stop. The row reads first,
    // since Write starts disabled.
    QTest::newRow("Write") << true << kWrite << "No connect.";
    QTest::newRow("Firmware Update") << false << kFirmwareUpdate << "No Connect";
    QTest::newRow("Set flash") << false << kSetFlash << "No Connect";
  }
  void messages_come_in_a_box_with_their_caption() {
    QFETCH(bool, read_first);
    QFETCH(int, button);
    QFETCH(QString, text);
    if (read_first) read_block();
    // Open fails with -4, so every flow stops at connecting.
    fake_->open_result = -4;
    click(button);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = open_box(dialog_.get())) != nullptr);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->windowTitle(), QString("lunder321"));
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(open_box(dialog_.get()) == nullptr);
    // The last call is the failed open; no close follows it.
    QCOMPARE(fake_->calls.back(), std::string("open 321 192.168.100.2 5000"));
    // A failed Write leaves Write enabled, and without a Read it stays disabled.
    QCOMPARE(at(kWrite)->isEnabled(), read_first);
  }

  void the_firmware_flow_asks_before_it_sends_data() {
    QTest::addColumn<QString>("file");  // "": none there
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("answer");  // "": no question expected
    QTest::addColumn<int>("update_result");
    QTest::addColumn<QString>("message");  // "": none
    QTest::addColumn<std::vector<std::string>>("calls");
    using Calls = std::vector<std::string>;
    const std::string open = "open 321 192.168.100.2 5000";
    // A missing file is found only after connecting, so the flow closes without calling update and
    // reports the file.
    QTest::newRow("missing file") << "" << QByteArray() << "" << 1 << "Can't open the file"
                                  << Calls{open, "close"};
    // An empty file still reaches update with length 0, and the library's result of 1 reports
    // success.
    QTest::newRow("empty file, Yes") << "empty.bin" << QByteArray() << "Yes" << 1
                                     << "Firmware is updated." << Calls{open, "update", "close"};
    // No closes the connection without sending anything.
    QTest::newRow("answered No") << "vorn321.bin" << QByteArray(300, 'x') << "No" << 1 << ""
                                 << Calls{open, "close"};
    // Update returning 0 gives the error message.
    QTest::newRow("refused update")
        << "vorn321.bin" << QByteArray(300, 'x') << "Yes" << 0 << "Update error of firmware."
        << Calls{open, "update", "close"};
  }
  void the_firmware_flow_asks_before_it_sends() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, answer);
    QFETCH(int, update_result);
    QFETCH(QString, message);
    QFETCH(std::vector<std::string>, calls);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // absent.bin is never created in the new directory, so opening it fails.
    const QString path = dir.filePath(file.isEmpty() ? "absent.bin" : file);
    if (!file.isEmpty()) {
      QFile out(path);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(content);
    }
    fake_->update_result = update_result;
    // Drops the timeout 100 entry from construction, leaving only this flow's calls.
    fake_->calls.clear();
    at<QLineEdit>(1081)->setText(path);
    click(kFirmwareUpdate);

    if (!answer.isEmpty()) {
      QMessageBox* question = nullptr;
      QTRY_VERIFY((question = open_box(dialog_.get())) != nullptr);
      QCOMPARE(question->text(), QString("Do you want to update the firmware ? "));
      QCOMPARE(question->windowTitle(), QString("Request"));
      QCOMPARE(question->standardButtons(), QMessageBox::Yes | QMessageBox::No);
      // The terminal is still connected while the question is open.
      QCOMPARE(fake_->calls, std::vector<std::string>{calls.front()});
      question->button(answer == "Yes" ? QMessageBox::Yes : QMessageBox::No)->click();
      QTRY_VERIFY(open_box(dialog_.get()) != question);
    }
    if (!message.isEmpty()) {
      QMessageBox* box = nullptr;
      QTRY_VERIFY((box = open_box(dialog_.get())) != nullptr);
      QCOMPARE(box->text(), message);
      QCOMPARE(box->windowTitle(), QString("lunder321"));
      box->button(QMessageBox::Ok)->click();
      QTRY_VERIFY(open_box(dialog_.get()) == nullptr);
    }
    // The flow may still be closing the connection after the last box.
    QTRY_VERIFY(!dialog_->busy());
    QVERIFY(open_box(dialog_.get()) == nullptr);
    QCOMPARE(fake_->calls, calls);
    // Update must get the file's exact length, which is 0 for the empty file.
    if (!fake_->image_lengths.empty()) QCOMPARE(fake_->image_lengths.front(), int(content.size()));
  }

  void set_flash_shows_the_status_in_hexadecimal() {
    run(kSetFlash);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    // The timeout 100 entry from construction, then one connection for the flash status.
    QCOMPARE(fake_->calls, (std::vector<std::string>{"timeout 100", "open 321 192.168.100.2 5000",
                                                     "flash", "close"}));
    // 0x8C in lowercase hexadecimal.
    QCOMPARE(text(1083), QString("8c"));
  }

  void the_about_item_opens_the_about_box() {
    // The About item is an action with object name 16, added to the dialog's own actions.
    QAction* item = dialog_->findChild<QAction*>("16");
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QString("&About Lunder..."));
    QVERIFY(dialog_->actions().contains(item));
    item->trigger();
    QDialog* about = nullptr;
    // Waits for the about dialog to be found and shown.
    QTRY_VERIFY((about = dialog_->findChild<QDialog*>("about")) != nullptr && about->isVisible());
    QCOMPARE(about->windowTitle(), QString("About Lunder"));
    QStringList lines;
    for (QLabel* label : about->findChildren<QLabel*>()) lines << label->text();
    QVERIFY(lines.contains("Lunder Version 2.0 for VORN321 scanner"));
    about->findChild<QPushButton*>()->click();
    // After its button is clicked, the about dialog must be gone from the children, not just
    // hidden.
    QTRY_VERIFY(dialog_->findChild<QDialog*>("about") == nullptr);
  }
};

}  // namespace dialog_cases
