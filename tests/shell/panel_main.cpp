// The panel tests run GTK on the test's own thread, which owns the main context throughout.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sodium.h>

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under tests/peers/display-session.sh (ctest does)\n");
    return 1;
  }
  g_main_context_acquire(g_main_context_default());
  return RUN_ALL_TESTS();
}
