// Calls the header's inline function, as the kernels once called
// twiddle_table::at: built at -O0 with -mavx2, it defines that function as
// a weak symbol, which check_weak_symbols.cmake must report.
#include "inline_elsewhere.h"

double quadruple(double x) { return twice(twice(x)); }
