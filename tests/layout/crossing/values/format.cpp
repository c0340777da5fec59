// Crossing: values/ includes the runtime's public header.
#include "values/format.h"

#include <zorvik.h>
