// The one contract of the value readers (text_array.h, binary.h).
#pragma once

// What a reader returns.  On any status but read_ok it has kept nothing
// and set its message: the complete text that the command line prints
// behind the program name, ending in "\n".
enum read_status : int {
  read_ok = 0,
  read_malformed = 1,  // the input is not a value of this type and rank
  read_no_memory = 2,  // a buffer for the value could not be had
};
