/*
 * Builds the test program that runs the dialog cases against the recorded library calls.
 */
#include "tests/tools/terminal_config/terminal_config_dialog_test.h"

QTEST_MAIN(dialog_cases::TerminalConfigDialogTest)
