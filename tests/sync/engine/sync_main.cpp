#include <gtest/gtest.h>
#include <sodium.h>

#include "sync/engine/pass_child.hpp"

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  // A pass that a test runs in a process of its own (to kill it mid-way).
  if (const int child = tvtest::run_pass_child_if_asked(); child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
