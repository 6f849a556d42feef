/*
 * Builds the test program that runs the emulated-terminal dialog cases under QTest's main.
 */
#include "tests/tools/terminal_config/emulated_terminal_dialog_test.h"

QTEST_MAIN(dialog_cases::EmulatedTerminalDialogTest)
