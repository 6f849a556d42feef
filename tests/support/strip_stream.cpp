#include "tests/support/strip_stream.h"
