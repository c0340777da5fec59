// An inline function of a header, as radix2.h had one: what a file built
// for a wider instruction set must not call.
#pragma once

inline double twice(double x) { return x + x; }
