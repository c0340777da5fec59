// Allowed: the public header, the formats' interface and the shared
// command-line interface.  Crossing: the runtime's internal header, by a
// relative path and from the root, an internal header of values/ and one
// of cli/.
#include <zorvik.h>

#include "../runtime/zrt.h"
#include "cli/format.h"
#include "cli/options.h"
#include "runtime/zrt.h"
#include "values/f64_text.h"
#include "values/format.h"
