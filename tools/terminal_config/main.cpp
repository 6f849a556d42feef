// lunder321: reads, edits and writes a type 321 terminal's configuration, reboots it,
// loads its firmware and sets up its data flash. One window; closing it ends the program.
// It takes no options and keeps nothing.
#include <QApplication>

#include "tools/terminal_config/terminal_config_dialog.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  terminal_config::ConfigDialog dialog;
  dialog.exec();
  return 0;
}
