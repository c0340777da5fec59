// Allowed: the public header and the formats' interface.  Crossing: the
// runtime's internal header, by a relative path and from the root, and an
// internal header of values/.
#include <zorvik.h>

#include "../runtime/zrt.h"
#include "runtime/zrt.h"
#include "values/f64_text.h"
#include "values/format.h"
