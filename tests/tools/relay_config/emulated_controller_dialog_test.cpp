/*
 * Runs the emulated-controller dialog cases through Qt Test's main.
 */
#include "tests/tools/relay_config/emulated_controller_dialog_test.h"

QTEST_MAIN(dialog_cases::EmulatedControllerDialogTest)
