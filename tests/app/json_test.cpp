#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <vector>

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

  // Objects small and large: the first key repeated, and the last, anywhere in the object.
  tv::JsonReadOptions any;
  any.duplicates_allowed = [](const std::vector<std::string>&, const std::string&) { return true; };
  for (int n = 1; n <= 20; ++n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    for (int repeated : {0, n - 1}) {
      const std::string doc = text + ",\"k" + std::to_string(repeated) + "\":-1}";
      EXPECT_FALSE(tv::json_read(doc)) << doc;
      auto r = tv::json_read(doc, any);
      ASSERT_TRUE(r) << r.error;
      ASSERT_EQ(r.value->size(), static_cast<std::size_t>(n)) << doc;
      // The later value wins and takes the last place.
      EXPECT_EQ(std::prev(r.value->end()).key(), "k" + std::to_string(repeated)) << doc;
      EXPECT_EQ((*r.value)["k" + std::to_string(repeated)], -1) << doc;
    }
  }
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

namespace {

std::string nested(std::size_t depth, const std::string& open, const std::string& close, const std::string& inner = "1") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonRead, NestingDeeperThanTheLimitIsMalformedInput) {
  const std::string too_deep = "JSON nested deeper than 128 levels";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(128, "[", "]"), true},
      {nested(128, "{\"a\":", "}"), true},
      {nested(64, "[{\"k\":", "}]"), true},
      {nested(129, "[", "]"), false},
      {nested(129, "{\"a\":", "}"), false},
      // Far beyond: refused like any malformed document instead of exhausting the stack.
      {nested(100000, "[", "]"), false},
      {nested(100000, "{\"a\":", "}"), false},
      {"{\"x\":" + nested(200000, "[", "]", "") + "}", false},
      {nested(100000, "[", "", ""), false},  // never closed
  };
  for (const auto& c : cases) {
    auto r = tv::json_read(c.text);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
    if (!c.ok) {
      EXPECT_EQ(r.error, too_deep);
    }
  }
  // The deepest accepted value is whole, and copies, comparisons and the writer cope with it.
  auto deepest = tv::json_read(nested(128, "{\"a\":", "}"));
  ASSERT_TRUE(deepest);
  const tv::Json copy = *deepest.value;
  EXPECT_EQ(copy, *deepest.value);
  EXPECT_EQ(tv::json_compact(copy), nested(128, "{\"a\":", "}"));
}

TEST(JsonRead, ObjectsKeepTheirMembersWholeAndInOrder) {
  // Members holding big nested values, in an object that grows well past its first capacity.
  std::string text = "{";
  for (int i = 0; i < 300; ++i) {
    text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":{\"list\":[" + std::to_string(i) + ",{\"deep\":[\"x\",[" +
            std::to_string(i) + "]]}],\"s\":\"v" + std::to_string(i) + "\"}";
  }
  text += "}";
  auto r = tv::json_read(text);
  ASSERT_TRUE(r) << r.error;
  ASSERT_EQ(r.value->size(), 300u);
  int i = 0;
  for (auto it = r.value->begin(); it != r.value->end(); ++it, ++i) {
    EXPECT_EQ(it.key(), "m" + std::to_string(i));
    EXPECT_EQ((*it)["list"][1]["deep"][1][0], i);
    EXPECT_EQ((*it)["s"], "v" + std::to_string(i));
  }
  EXPECT_EQ(tv::json_compact(*r.value), text);
}

}  // namespace

namespace {

// The writer must keep the text every reader of ours (the page, stored files) already gets:
// nlohmann's own dump, with invalid UTF-8 replaced.
TEST(JsonWrite, TextIsTheLibrarysOwnForEveryKindOfValue) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::vector<tv::Json> docs = {
      nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(), 14.0, 0.1, -2.5e-300, 1e300,
      std::numeric_limits<double>::infinity(), "", "plain", controls + "\x7f\"\\/",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xAE",  // valid multi-byte text
      "bad \xC3 \xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xFF end",  // truncated, overlong, surrogate, too big
      "12345678\xC3\xA9" "abcdefgh\x01",  // past the eight-byte fast path
      tv::Json::object(), tv::Json::array(),
      {{"name", "a\nb"}, {"size", 3}, {"modified", nullptr}, {"nested", {{"x", tv::Json::array({1, "\xFE", {{"k\xC3", 2}}})}}},
       {"empty", tv::Json::object()}, {"list", tv::Json::array()}},
  };
  for (const auto& d : docs) {
    EXPECT_EQ(tv::json_compact(d), d.dump(-1, ' ', false, tv::Json::error_handler_t::replace)) << d.dump(-1, ' ', true, tv::Json::error_handler_t::replace);
    EXPECT_EQ(tv::json_pretty(d), d.dump(2, ' ', false, tv::Json::error_handler_t::replace) + "\n");
  }
}

}  // namespace

namespace {

// Names as servers and disks hold them: every byte that needs an escape, text that is not
// UTF-8, and the separators JavaScript once refused in its source but JSON allows.
std::vector<std::string> tricky_strings() {
  std::vector<std::string> out = {
      "", "plain", "a\"b", "back\\slash", "tab\there", "new\nline", "\x01\x1f", "\x7f", "/slash/",
      "line\xE2\x80\xA8sep\xE2\x80\xA9", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82x", "\xC0\xAF",
      "\xED\xA0\x80", "a long name that runs well past eight bytes \"quoted\" at its end\x02",
  };
  // Each escape and each kind of non-ASCII byte at every offset of a run, so the words looked at
  // eight bytes at a time meet them at every position, and near the end of the text.
  const std::vector<std::string> marks = {"\"", "\\", "\x01", "\x1f", "\x7f", "\xC3\xA9", "\xE2\x80\xA8", "\xFF", "\xC3"};
  for (const auto& m : marks) {
    for (std::size_t before = 0; before <= 17; ++before) {
      out.push_back(std::string(before, 'x') + m + std::string(17 - before, 'y'));
      out.push_back(std::string(before, 'x') + m);
    }
  }
  return out;
}

TEST(JsonWriter, StringsAreEscapedAsTheLibraryDumpsThem) {
  for (const auto& s : tricky_strings()) {
    std::string out;
    tv::JsonWriter(out).string(s);
    EXPECT_EQ(out, tv::Json(s).dump(-1, ' ', false, tv::Json::error_handler_t::replace)) << tv::Json(s).dump(-1, ' ', true, tv::Json::error_handler_t::replace);
    EXPECT_EQ(out, tv::json_compact(tv::Json(s)));
  }
}

TEST(JsonWriter, PiecesGiveTheTextOfTheSameTree) {
  const auto strings = tricky_strings();
  tv::Json tree = tv::Json::object();
  std::string out;
  tv::JsonWriter w(out);
  w.begin_object();
  w.key("empty object").begin_object().end_object();
  tree["empty object"] = tv::Json::object();
  w.key("empty list").begin_array().end_array();
  tree["empty list"] = tv::Json::array();
  w.key("numbers").begin_array().integer(std::numeric_limits<std::int64_t>::min()).integer(0).unsigned_integer(
      std::numeric_limits<std::uint64_t>::max()).end_array();
  tree["numbers"] = {std::numeric_limits<std::int64_t>::min(), 0, std::numeric_limits<std::uint64_t>::max()};
  w.key("flags").begin_array().boolean(true).boolean(false).null().end_array();
  tree["flags"] = {true, false, nullptr};
  w.key("items").begin_array();
  tree["items"] = tv::Json::array();
  for (const auto& s : strings) {
    w.begin_object().key(s).string(s).key("n").unsigned_integer(s.size()).key("tree").value({{"k", s}, {"l", {1, s}}}).end_object();
    tree["items"].push_back({{s, s}, {"n", s.size()}, {"tree", {{"k", s}, {"l", {1, s}}}}});
  }
  w.end_array();
  w.key("last").value(2.5);
  tree["last"] = 2.5;
  w.end_object();
  EXPECT_EQ(out, tree.dump(-1, ' ', false, tv::Json::error_handler_t::replace));
}

}  // namespace
