// Allowed: the runtime's internal header.  Crossing: the formats, and a
// file of the tests spelled from the root.
#include "tests/helper.h"
#include "values/format.h"
#include "zrt.h"
