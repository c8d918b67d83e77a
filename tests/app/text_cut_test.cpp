// Cutting texts that others send us: valid UTF-8 within the bound, the mark when cut.
#include <gtest/gtest.h>

#include <string>

#include "app/text.hpp"

namespace {

TEST(TextCut, StaysWithinTheBoundOnACodePointBoundary) {
  const std::string dots = "\xE2\x80\xA6";
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven bytes", 10, "eleven " + dots},
      // "я" is two bytes: never cut in half.
      {"яяяяяя", 8, "яя" + dots},
      {"bad \xff byte", 100, "bad \xEF\xBF\xBD byte"},
      // Repair that makes the text longer than the bound cuts it too.
      {"\xff\xff\xff\xff", 9, "\xEF\xBF\xBD\xEF\xBF\xBD" + dots},
      {std::string(3'900'000, 'z'), 300, std::string(297, 'z') + dots},
  };
  for (const auto& c : cases) {
    const std::string got = tv::text_cut(c.in, c.max);
    EXPECT_EQ(got, c.out) << c.in.substr(0, 40);
    EXPECT_LE(got.size(), c.max);
    EXPECT_TRUE(tv::is_valid_utf8(got));
  }
}

}  // namespace
