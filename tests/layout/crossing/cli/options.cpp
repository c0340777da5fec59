// Allowed: the public header, its own interface and internal header.
// Crossing: the formats, which only the programs read.
#include "cli/options.h"

#include <zorvik.h>

#include "format.h"
#include "values/format.h"
