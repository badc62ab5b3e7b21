// Placeholder until MacBinary input is supported: no file is taken for a
// MacBinary file, so inputs are always read as they are.
#include "macbinary.h"

#include "pending.h"

int is_macbinary(const char* /*name*/) { return 0; }

int macbinary_copy_data_fork(const char* /*destination*/, const char* /*source*/, long /*offset*/) {
  return set_error("MacBinary input is not supported yet\n");
}
