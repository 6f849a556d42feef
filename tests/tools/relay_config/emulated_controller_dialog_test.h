// tarvex112's window against the emulated relay controller, through tamr11xc: what Read
// shows, what Write stores in the controller, Reboot, and a controller that is not there.
// Each open costs the library's pause of a second, so the flows are few.
// The cases live in a header so that Qt's meta-object code for them is compiled on its
// own.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "emulators/core/server.h"
#include "emulators/relay/controller.h"
#include "tests/tools/common/dialog_testing.h"
#include "tools/relay_config/relay_config_dialog.h"

namespace dialog_cases {

using dialog_testing::control;
using dialog_testing::open_box;

constexpr int kRead = 1013;
constexpr int kWrite = 1014;
constexpr int kReboot = 1071;
constexpr int kUpdate = 1203;
// Room for the open pause, the flow's own pauses and a slow, sanitized build.
constexpr int kFlowLimitMs = 20000;

class EmulatedControllerDialogTest : public QObject, private dialog_testing::DialogDriver {
  Q_OBJECT

 private:
  std::unique_ptr<emulator::Server> server_;
  std::unique_ptr<relay_config::RelayConfigDialog> dialog_;

  QWidget* window() const override { return dialog_.get(); }
  bool busy() const override { return dialog_->busy(); }
  int flow_limit_ms() const override { return kFlowLimitMs; }
  template <typename F>
  auto on_controller(F&& f) {
    return server_->with_device(
        [&](emulator::Device& device) { return f(emulator::relay::state_of(device)); });
  }

 private slots:
  void init() {
    server_ = std::make_unique<emulator::Server>(
        std::make_unique<emulator::relay::RelayController>(emulator::relay::RelayOptions{}),
        emulator::ServerOptions{});
    dialog_ = std::make_unique<relay_config::RelayConfigDialog>();
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    type_into(1026, "127.0.0.1");
    type_into(1027, QString::number(server_->port()));
  }

  void cleanup() {
    QVERIFY2(open_box(dialog_.get()) == nullptr, "a message box was left open");
    dialog_.reset();
    server_.reset();
    QTRY_COMPARE(dialog_testing::open_windows(), 0);
  }

  // An unconfigured controller shows the defaults; the edited block lands in the
  // controller; a reboot reaches it.
  void read_write_and_reboot() {
    run(kRead);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    QCOMPARE(at<QLabel>(1020)->text(), QString("ver:01020004/13/12/2026"));
    QCOMPARE(text(1002), QString("0:0:7:dc:0:0"));
    QCOMPARE(text(1008), QString("192.168.100.2"));
    QCOMPARE(text(1004), QString("5000"));
    QCOMPARE(text(1167), QString("114"));
    QVERIFY(at<QRadioButton>(1059)->isChecked());
    QCOMPARE(at<QTreeWidget>(1198)->topLevelItemCount(), 10);
    QVERIFY(at(kWrite)->isEnabled());

    type_into(1008, "10.20.30.40");
    type_into(1064, "513");
    click(1058);  // DHCP "Yes"
    click(1164);  // "Calendar"
    QTreeWidget* list = at<QTreeWidget>(1198);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(1)).center());
    const char* record[] = {"10", "3", "7", "30", "0",  "17", "45",
                            "0",  "1", "1", "26", "31", "12", "26"};
    for (int c = 0; c < 14; ++c) type_into(1078 + c, record[c]);
    click(kUpdate);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    run(kWrite);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    QVERIFY(!at(kWrite)->isEnabled());

    const auto block = on_controller([](auto& state) { return state.param_x; });
    QCOMPARE(block[0], std::uint8_t{26});
    QCOMPARE((std::array<int, 4>{block[7], block[8], block[9], block[10]}),
             (std::array<int, 4>{10, 20, 30, 40}));
    QCOMPARE(block[31], std::uint8_t{1});
    QCOMPARE(block[33] * 256 + block[34], 513);
    QCOMPARE(block[36], std::uint8_t{1});
    for (int c = 0; c < 14; ++c) QCOMPARE(int(block[37 + 14 + c]), QByteArray(record[c]).toInt());
    QCOMPARE(block[183], std::uint8_t{1});

    run(kReboot);
    QVERIFY(open_box(dialog_.get()) == nullptr);
    QCOMPARE(on_controller([](auto& state) { return state.reboots; }), 1);
  }

  void a_controller_that_is_not_there_gives_no_connect() {
    server_.reset();  // nothing listens on the port any more
    click(kRead);
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = open_box(dialog_.get())) != nullptr, kFlowLimitMs);
    QCOMPARE(box->text(), QString("No Connect"));
    QCOMPARE(box->windowTitle(), QString("tarvex112"));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(open_box(dialog_.get()) == nullptr);
    QVERIFY(!at(kWrite)->isEnabled());
  }
};

}  // namespace dialog_cases
