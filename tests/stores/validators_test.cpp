/*
 * Runs the store validators over a table of inputs and expected answers, then checks trimming,
 * error conversion and new ids one by one. The table holds every validator behind the same call
 * signature, so a single loop drives all the rows. Inputs are raw UTF-8 bytes, since several rules
 * depend on whether characters or bytes are looked at. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "app/uuid.hpp"
#include "app/error.hpp"
#include "stores/validators.hpp"

namespace {

// Repeats a whole string, which the (count, char) constructor of std::string cannot do for a
// character of two bytes. Zero or a negative `n` gives an empty string.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `input` owns its bytes and length, so a row can carry a NUL in the middle; `name` is only
// printed when the row fails.
struct Case {
  const char* name;
  std::function<bool(std::string_view)> fn;
  std::string input;
  bool expected;
};

TEST(StoreValidators, Table) {
  // One character in two bytes. 255 of them make 510 bytes and must still pass as an alias, while
  // 256 must not: the limit counts characters, not bytes.
  const std::string e_acute = "\xC3\xA9";
  // Limits are tested from both sides, as with 64 and 65 or 40 and 41. The no-break space row
  // splits its literal because `\xA0b` would be read as one longer hex escape. The NUL row gives
  // its length, 3, as the text would otherwise end after "a". "abcdef1" has the seven characters
  // of a valid colour, so only the missing hash can reject it.
  const Case cases[] = {
      {"store id empty", tv::is_valid_store_id, "", false},
      {"store id 64", tv::is_valid_store_id, std::string(64, 'a'), true},
      {"store id 65", tv::is_valid_store_id, std::string(65, 'a'), false},
      {"store id mixed", tv::is_valid_store_id, "ID_x-1", true},
      {"store id dot", tv::is_valid_store_id, "a.b", false},
      {"store id space", tv::is_valid_store_id, "a b", false},
      {"store id accent", tv::is_valid_store_id, e_acute, false},

      {"alias 255 accents", tv::is_valid_host_alias, rep(e_acute, 255), true},
      {"alias 256 accents", tv::is_valid_host_alias, rep(e_acute, 256), false},
      {"alias leading hyphen", tv::is_valid_host_alias, "-x", false},
      {"alias trailing hyphen", tv::is_valid_host_alias, "x-", true},
      {"alias user@host:port[1].a-b", tv::is_valid_host_alias, "u@h:22[1].a-b", true},
      {"alias empty", tv::is_valid_host_alias, "", false},
      {"alias space", tv::is_valid_host_alias, "a b", false},
      {"alias no-break space", tv::is_valid_host_alias, "a\xC2\xA0" "b", false},
      {"alias ideographic space", tv::is_valid_host_alias, "a\xE3\x80\x80", false},
      {"alias comma", tv::is_valid_host_alias, "a,b", false},
      {"alias asterisk", tv::is_valid_host_alias, "web*", false},
      {"alias apostrophe", tv::is_valid_host_alias, "o'x", false},
      {"alias question", tv::is_valid_host_alias, "a?", false},
      {"alias bang", tv::is_valid_host_alias, "!a", false},
      {"alias quote", tv::is_valid_host_alias, "a\"", false},
      {"alias backquote", tv::is_valid_host_alias, "a`", false},
      {"alias backslash", tv::is_valid_host_alias, "a\\b", false},
      {"alias tab only", tv::is_valid_host_alias, "\t", false},
      {"alias DEL", tv::is_valid_host_alias, "a\x7F", false},
      {"alias C1 control", tv::is_valid_host_alias, "a\xC2\x85", false},

      {"control NEL", tv::has_control_chars, "a\xC2\x85", true},
      {"control U+009F", tv::has_control_chars, "\xC2\x9F", true},
      {"control no-break space", tv::has_control_chars, "\xC2\xA0", false},
      {"control zero-width space", tv::has_control_chars, "\xE2\x80\x8B", false},
      {"control accent", tv::has_control_chars, e_acute, false},
      {"control tab", tv::has_control_chars, "a\tb", true},
      {"control DEL", tv::has_control_chars, "\x7F", true},
      {"control NUL", tv::has_control_chars, std::string("a\0b", 3), true},

      {"multiline tab and LF", tv::has_control_chars_multiline, "a\tb\nc", false},
      {"multiline CR LF", tv::has_control_chars_multiline, "a\r\nb", true},
      {"multiline bell", tv::has_control_chars_multiline, "a\x07", true},

      {"hex mixed case", tv::is_valid_hex_color, "#A1b2C3", true},
      {"hex short", tv::is_valid_hex_color, "#abc", false},
      {"hex no hash", tv::is_valid_hex_color, "abcdef1", false},
      {"hex bad digit", tv::is_valid_hex_color, "#abcdeg", false},
      {"hex long", tv::is_valid_hex_color, "#abcdef0", false},

      {"theme ovd-dark", tv::is_valid_theme_id, "ovd-dark", true},
      {"theme dusk-2", tv::is_valid_theme_id, "dusk-2", true},
      {"theme capital", tv::is_valid_theme_id, "Dark", false},
      {"theme underscore", tv::is_valid_theme_id, "dark_1", false},
      {"theme empty", tv::is_valid_theme_id, "", false},
      {"theme 40", tv::is_valid_theme_id, std::string(40, 'a'), true},
      {"theme 41", tv::is_valid_theme_id, std::string(41, 'a'), false},
  };
  // EXPECT lets the remaining rows run after a failure, and the row's name tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.input), c.expected) << c.name;
}

// Nothing, an empty string and pure white space all come out as nullopt. White space includes the
// no-break space (C2 A0) and the ideographic space (E3 80 80); a space between words is kept.
TEST(StoreValidators, TrimOptional) {
  EXPECT_EQ(tv::trim_optional(std::nullopt), std::nullopt);
  EXPECT_EQ(tv::trim_optional(std::string("  ")), std::nullopt);
  EXPECT_EQ(tv::trim_optional(std::string("")), std::nullopt);
  EXPECT_EQ(tv::trim_optional(std::string(" x ")), std::optional<std::string>("x"));
  EXPECT_EQ(tv::trim_optional(std::string("\xC2\xA0x y\xC2\xA0")), std::optional<std::string>("x y"));
  EXPECT_EQ(tv::trim_optional(std::string("\xE3\x80\x80\t\n")), std::nullopt);
}

TEST(StoreValidators, InvalidNameErrorRecord) {
  const auto rec = tv::error_to_ui(tv::invalid_name_error("snippet id"));
  EXPECT_EQ(rec["kind"], "invalidName");
  EXPECT_EQ(rec["message"], "invalid name: snippet id");
}

TEST(StoreValidators, NewIdsAreDistinctVersion4Uuids) {
  const std::string a = tv::uuid_v4();
  const std::string b = tv::uuid_v4();
  // An ASSERT, because the fixed positions read below need the full length: 32 hex digits and 4
  // hyphens.
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  // Groups of 8 and 4 digits with their hyphens fill positions 0 to 13, so 14 is the version
  // digit. The variant digit opens the next group, at 14 + 4 + 1 = 19; its top bits are 10, which
  // leaves 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_TRUE(tv::is_valid_store_id(a));
  for (char c : a) EXPECT_FALSE(c >= 'A' && c <= 'Z');
}

}  // namespace
