#include <gtest/gtest.h>

#include "app/json.hpp"

namespace {

TEST(JsonRead, DuplicateKeysFailUnlessTheObjectAllowsThem) {
  EXPECT_FALSE(tv::json_read(R"({"a":1,"a":2})"));
  EXPECT_NE(tv::json_read(R"({"a":1,"a":2})").error.find("duplicate field `a`"), std::string::npos);
  EXPECT_FALSE(tv::json_read(R"({"x":{"a":1,"a":2}})"));
  EXPECT_TRUE(tv::json_read(R"([{"a":1},{"a":2}])"));

  tv::JsonReadOptions opts;
  opts.duplicates_allowed = [](const std::vector<std::string>& path, const std::string&) {
    return path == std::vector<std::string>{"hosts"};
  };
  auto r = tv::json_read(R"({"hosts":{"a":{"n":1},"a":{"n":2}},"v":1})", opts);
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ((*r.value)["hosts"]["a"]["n"], 2);  // the later one wins
  EXPECT_FALSE(tv::json_read(R"({"hosts":{"a":{"n":1,"n":2}}})", opts));
  EXPECT_FALSE(tv::json_read(R"({"v":1,"v":1,"hosts":{}})", opts));
}

TEST(JsonRead, RejectsTrailingTextAndBadUtf8) {
  EXPECT_TRUE(tv::json_read("  {\"a\": [1, 2]}\n"));
  EXPECT_FALSE(tv::json_read("{} x"));
  EXPECT_FALSE(tv::json_read(""));
  EXPECT_FALSE(tv::json_read("{\"a\":\"\xff\"}"));
}

TEST(JsonWrite, PrettyFormKeepsKeyOrderAndEndsWithNewline) {
  tv::Json j = tv::Json::object();
  j["version"] = 1;
  j["b"] = tv::Json::object({{"z", true}});
  j["a"] = 14.0;
  EXPECT_EQ(tv::json_pretty(j), "{\n  \"version\": 1,\n  \"b\": {\n    \"z\": true\n  },\n  \"a\": 14.0\n}\n");
  EXPECT_EQ(tv::json_compact(tv::Json("\xff")), "\"\xEF\xBF\xBD\"");
}

}  // namespace

namespace {

TEST(JsonRead, ManyKeysInOneObjectStayDistinct) {
  std::string text = "{";
  for (int i = 0; i < 20000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  auto ok = tv::json_read(text + "}");
  ASSERT_TRUE(ok) << ok.error;
  EXPECT_EQ(ok.value->size(), 20000u);
  EXPECT_FALSE(tv::json_read(text + ",\"k19999\":1}"));
}

}  // namespace
