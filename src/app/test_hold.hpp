#pragma once
// Named points of the sync's work where a test build can stop the process, so that a kill-safety
// test SIGKILLs it exactly there rather than at some instant a timer picked. Only test and
// automation builds have them; elsewhere the call does nothing.
//   TV_HOLD_AT=N        the Nth point reached, whatever its name (counted from 1)
//   TV_HOLD_AT=STEP:N   the Nth time the point named STEP is reached (STEP alone: the first)
//   TV_HOLD_REPORT=FILE once held, FILE is written (atomically) with the point's name and count
// The thread that reaches the point then waits for the signal that ends the process.

#include <string_view>

namespace tv {

void test_hold_point(std::string_view step);

}  // namespace tv
