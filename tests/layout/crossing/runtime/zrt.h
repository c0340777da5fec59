// The runtime's internal header.
#pragma once

#include <zorvik.h>
