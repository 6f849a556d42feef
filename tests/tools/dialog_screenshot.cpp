// Takes the pictures of the two programs' windows for the README: the window after a Read
// from an emulated device, run in-process on 127.0.0.1, saved as PNG.
//   dialog_screenshot tarvex112|lunder321 FILE.png
// scripts/screenshots runs it on a virtual X display.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "emulators/core/server.h"
#include "emulators/relay/controller.h"
#include "emulators/terminal/terminal.h"
#include "tools/relay_config/relay_config_dialog.h"
#include "tools/terminal_config/terminal_config_dialog.h"

namespace {

constexpr int kRead = 1013;
constexpr int kHost = 1026;
constexpr int kPort = 1027;
constexpr std::uint16_t kUsualPort = 5000;  // what the window shows when it is free
constexpr int kFlowLimitMs = 20000;
constexpr int kSettleMs = 300;  // the window paints its last changes

// The emulator on the devices' usual port when it is free, else on any.
std::unique_ptr<emulator::Server> serve(
    const std::function<std::unique_ptr<emulator::Device>()>& make) {
  emulator::ServerOptions options;
  options.port = kUsualPort;
  try {
    return std::make_unique<emulator::Server>(make(), options);
  } catch (const std::runtime_error&) {
    options.port = 0;
    return std::make_unique<emulator::Server>(make(), options);
  }
}

void wait(int milliseconds, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: dialog_screenshot tarvex112|lunder321 FILE.png\n");
    return 2;
  }
  const std::string program = argv[1];
  std::unique_ptr<emulator::Server> server;
  std::unique_ptr<QDialog> dialog;
  std::function<bool()> busy;
  if (program == "tarvex112") {
    server = serve([] {
      emulator::relay::RelayOptions options;
      options.configured = true;
      return std::make_unique<emulator::relay::RelayController>(options);
    });
    auto* window = new relay_config::RelayConfigDialog;
    busy = [window] { return window->busy(); };
    dialog.reset(window);
  } else if (program == "lunder321") {
    server = serve([] { return emulator::terminal::make_terminal({}); });
    auto* window = new terminal_config::ConfigDialog;
    busy = [window] { return window->busy(); };
    dialog.reset(window);
  } else {
    std::fprintf(stderr, "dialog_screenshot: no program %s\n", program.c_str());
    return 2;
  }

  dialog->findChild<QLineEdit*>(QString::number(kHost))->setText("127.0.0.1");
  dialog->findChild<QLineEdit*>(QString::number(kPort))->setText(QString::number(server->port()));
  dialog->show();
  dialog->findChild<QPushButton*>(QString::number(kRead))->click();
  wait(kFlowLimitMs, [&] { return !busy(); });
  if (busy()) {
    std::fprintf(stderr, "dialog_screenshot: Read did not end\n");
    return 1;
  }
  wait(kSettleMs, [] { return false; });
  if (!dialog->grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "dialog_screenshot: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
