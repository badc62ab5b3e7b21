// Building big-endian files byte by byte in tests: numbers and joined parts.
#pragma once

#include "test_support.h"

namespace module_test {

using test_support::be16;
using test_support::be32;
using test_support::cat;

}  // namespace module_test
