/*
 * Runs the dialog cases of the header under Qt Test's own main function.
 */
#include "tests/tools/relay_config/relay_config_dialog_test.h"

QTEST_MAIN(dialog_cases::RelayConfigDialogTest)
