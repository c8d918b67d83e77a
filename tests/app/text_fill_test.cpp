// Filling message templates: placeholders in order, values taken as they are.
#include <gtest/gtest.h>

#include "app/text.hpp"

namespace {

TEST(TextFill, PlaceholdersInOrder) {
  struct Case {
    const char* templ;
    std::initializer_list<std::string_view> values;
    const char* out;
  } cases[] = {
      {"{}: installed as {}", {"deploy", "acme_deploy"}, "deploy: installed as acme_deploy"},
      {"Organization {}: {}", {"{}", "x"}, "Organization {}: x"},  // a value is never filled itself
      {"no placeholder", {"x"}, "no placeholder"},
      {"{} and {}", {"one"}, "one and {}"},
      {"{", {"x"}, "{"},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::text_fill(c.templ, c.values), c.out) << c.templ;
}

}  // namespace
