// lunder321's window against an emulated type 321 terminal, through vornc: what Read
// shows, what Write stores in the terminal, Reboot, the firmware flow with its question,
// the flash set-up, and a terminal that is not there.
// The cases live in a header so that Qt's meta-object code for them is compiled on its
// own.
#pragma once

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "emulators/core/server.h"
#include "emulators/terminal/state.h"
#include "emulators/terminal/terminal.h"
#include "tests/tools/common/dialog_testing.h"
#include "tools/terminal_config/terminal_config_dialog.h"

namespace dialog_cases {

using dialog_testing::control;
using dialog_testing::open_box;

using emulator::terminal::TerminalState;

// Control ids of the dialog's buttons, handed to run, click and at. The other dialog test checks
// that these ids carry the Read, Write, Reboot, Firmware Update and Set flash captions.
constexpr int kRead = 1013;
constexpr int kWrite = 1014;
constexpr int kReboot = 1071;
constexpr int kFirmwareUpdate = 1080;
constexpr int kSetFlash = 1082;
constexpr int kFlowLimitMs = 20000;  // a slow, sanitized build
constexpr int kImageStart = 256;     // where the terminal's data flash holds a new image

// Each case gets a new emulated terminal server and a new dialog from init. The three overrides
// give the driver base the window to act on, its busy flag and how long a flow may take.
class EmulatedTerminalDialogTest : public QObject, private dialog_testing::DialogDriver {
  Q_OBJECT

 private:
  std::unique_ptr<emulator::Server> server_;
  // Reset before server_ in cleanup, so the dialog goes away while the server is still there.
  std::unique_ptr<terminal_config::ConfigDialog> dialog_;

  QWidget* window() const override { return dialog_.get(); }
  bool busy() const override { return dialog_->busy(); }
  int flow_limit_ms() const override { return kFlowLimitMs; }
  template <typename F>
  auto on_terminal(F&& f) {
    return server_->with_device(
        [&](emulator::Device& device) { return f(emulator::terminal::terminal_state(device)); });
  }
  // Closes the message box that must be open, after checking its text and caption.
  void expect_message(const QString& text, const QString& caption = "lunder321") {
    QMessageBox* box = nullptr;
    // Waits up to the whole flow limit, since the box only appears once the dialog's flow has
    // reached it.
    QTRY_VERIFY_WITH_TIMEOUT((box = open_box(dialog_.get())) != nullptr, kFlowLimitMs);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->windowTitle(), caption);
    // A box that offers Ok is closed with Ok; a box without Ok is closed with No.
    box->button(box->standardButtons() & QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::No)
        ->click();
    // Waits only until this box is gone. The flow may open another box in its place, so the check
    // is against this box and not against null.
    QTRY_VERIFY(open_box(dialog_.get()) != box);
  }

 private slots:
  void init() {
    server_ = std::make_unique<emulator::Server>(
        emulator::terminal::make_terminal(emulator::terminal::TerminalOptions{}),
        emulator::ServerOptions{});
    dialog_ = std::make_unique<terminal_config::ConfigDialog>();
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    // Points the dialog at the emulator by filling the fields the other test labels Connect to IP
    // and Port with loopback and the port the server listens on.
    type_into(1026, "127.0.0.1");
    type_into(1027, QString::number(server_->port()));
  }

  void cleanup() {
    // A box still open here means a case missed a message it should have answered.
    QVERIFY2(open_box(dialog_.get()) == nullptr, "a message box was left open");
    dialog_.reset();
    server_.reset();
    // Dialog and server are destroyed, and the case ends only once no window of the program is
    // left open.
    QTRY_COMPARE(dialog_testing::open_windows(), 0);
  }

  void read_write_and_reboot() {
    on_terminal([](TerminalState& state) {
      auto& p = state.link.params;
      // Byte 0 is the magic value 26 that the block starts with, as in the other test's block.
      p[0] = 26;
      p[7] = 10, p[8] = 1, p[9] = 2, p[10] = 3;  // address
      p[31] = 1;                                 // active mode
      p[46] = 4;                                 // DCR
      p[49] = 0x70, p[50] = 0x17;                // detection level 6000
      p[100] = 0x5A;                             // beyond what the program knows
      return 0;
    });
    run(kRead);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    // The version label is built from the version bytes the emulator reports, not from the block.
    QCOMPARE(at<QLabel>(1020)->text(), QString("ver:01050203/6/1/2014"));
    QCOMPARE(text(1008), QString("10.1.2.3"));
    QCOMPARE(text(1066), QString("4"));
    QCOMPARE(text(1070), QString("6000"));
    // Byte 31 set to 1 checks the Active mode radio button.
    QVERIFY(at<QRadioButton>(1024)->isChecked());
    // Write becomes usable only after a successful Read.
    QVERIFY(at(kWrite)->isEnabled());

    // Edits DCR to 9, Device ID to 77, DHCP to Yes and the mode to passive. These must show up at
    // byte 46, bytes 34 and 35, byte 33 and byte 31.
    type_into(1066, "9");
    type_into(1064, "77");
    click(1058);  // DHCP "Yes"
    click(1023);  // passive
    run(kWrite);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    // A successful Write turns Write off again until the next Read.
    QVERIFY(!at(kWrite)->isEnabled());
    // The lambda returns the params array by value, so the checks below read a copy taken at this
    // point.
    const auto params = on_terminal([](TerminalState& state) { return state.link.params; });
    QCOMPARE(params[0], std::uint8_t{26});
    QCOMPARE(params[31], std::uint8_t{0});
    QCOMPARE(params[33], std::uint8_t{1});
    // Device ID is little-endian over bytes 34 and 35: 77 is stored as 77, 0.
    QCOMPARE(params[34] + 256 * params[35], 77);
    QCOMPARE(params[46], std::uint8_t{9});
    // Byte 100, which no field shows, must still hold 0x5A after Write.
    QCOMPARE(params[100], std::uint8_t{0x5A});

    run(kReboot);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    // Reboot must reach the terminal exactly once.
    QCOMPARE(on_terminal([](TerminalState& state) { return state.link.reboots; }), 1);
  }

  void the_firmware_flow_data() {
    QTest::addColumn<int>("size");  // -1: no file
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("stored");
    // A missing file fails before any question is asked, and No ends the flow without a message.
    // Yes with 600 bytes stores the image and restarts the terminal.
    QTest::newRow("missing file") << -1 << ""
                                  << "Can't open the file" << false;
    QTest::newRow("answered No") << 600 << "No"
                                 << "" << false;
    QTest::newRow("answered Yes") << 600 << "Yes"
                                  << "Firmware is updated." << true;
    // The library refuses an empty image rather than leave the terminal a length of 0.
    QTest::newRow("empty file") << 0 << "Yes"
                                << "Update error of firmware." << false;
  }
  void the_firmware_flow() {
    QFETCH(int, size);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(bool, stored);
    // The temporary directory and the image in it are removed when the case ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vorn321.bin");
    QByteArray image;
    // Byte i is i * 7 + 1 wrapped to 8 bits; for example i = 40 gives 281, stored as 25. A shifted
    // or truncated copy therefore cannot match.
    for (int i = 0; i < size; ++i) image.append(static_cast<char>(i * 7 + 1));
    // Size -1 writes no file, so the path names nothing.
    if (size >= 0) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(image);
    }
    // Field 1081 holds the firmware path the flow opens.
    at<QLineEdit>(1081)->setText(path);
    click(kFirmwareUpdate);
    // Only rows with an answer expect the Request question; the missing-file row fails before
    // asking.
    if (!answer.isEmpty()) {
      QMessageBox* question = nullptr;
      QTRY_VERIFY_WITH_TIMEOUT((question = open_box(dialog_.get())) != nullptr, kFlowLimitMs);
      QCOMPARE(question->windowTitle(), QString("Request"));
      question->button(answer == "Yes" ? QMessageBox::Yes : QMessageBox::No)->click();
      QTRY_VERIFY(open_box(dialog_.get()) != question);
    }
    // The closing message is checked with the default lunder321 caption.
    if (!message.isEmpty()) expect_message(message);
    // The flow runs on its own thread, so the terminal is read only after the dialog is no longer
    // busy.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->busy(), kFlowLimitMs);
    QVERIFY(open_box(dialog_.get()) == nullptr);

    const auto [restarts, flash] = on_terminal([](TerminalState& state) {
      return std::pair(state.firmware.restarts, state.link.flash.bytes);
    });
    // The emulator counts one restart only when the image was stored.
    QCOMPARE(restarts, stored ? 1 : 0);
    // Compares as unsigned bytes. A char with value 200 may be -56 when char is signed and would
    // not equal the flash byte 200 without the cast.
    const bool in_flash =
        std::equal(image.begin(), image.end(), flash.begin() + kImageStart,
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    // Rows with no bytes are skipped, because std::equal over an empty image is true and would
    // contradict stored being false.
    QVERIFY(size <= 0 || in_flash == stored);
  }

  void set_flash_shows_the_terminals_status() {
    // Set flash must leave the flash in its power-of-two setting and show the status read back
    // from the emulator.
    run(kSetFlash);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    const auto [power_of_two, status] = on_terminal([](TerminalState& state) {
      return std::pair(state.link.flash.power_of_two, state.link.flash.status());
    });
    QVERIFY(power_of_two);
    // QString::number with base 16 gives lowercase hex without padding.
    QCOMPARE(text(1083), QString::number(status, 16));
  }

  void a_terminal_that_is_not_there_gives_no_connect() {
    server_.reset();  // nothing listens on the port any more
    click(kRead);
    expect_message("No Connect");
    // A failed Read leaves Write disabled.
    QVERIFY(!at(kWrite)->isEnabled());
  }
};

}  // namespace dialog_cases
