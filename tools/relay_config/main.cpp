// tarvex112: reads, edits and writes a relay controller's configuration and reboots it.
// One window; closing it ends the program. It takes no options and keeps nothing.
#include <QApplication>

#include "tools/relay_config/relay_config_dialog.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  relay_config::RelayConfigDialog dialog;
  dialog.exec();
  return 0;
}
