/*
 * Tests the terminal settings, first through the validator and then through the get and set
 * commands on terminal-settings.json. Get fills in defaults for a missing file or missing keys and
 * checks types but not ranges. Set decodes its argument, validates it, stamps the time and
 * replaces the whole file, and it works even when the present file cannot be read. The store tests
 * therefore compare replies with one shared set of defaults and look at the file after failures as
 * well as successes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/clock.hpp"
#include "app/error.hpp"
#include "app/sync_trigger.hpp"
#include "stores/terminal_settings.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using tv::Json;
using tv::TerminalSettings;

// Both ends of each range are allowed, so the rows come in pairs: 8 passes and 7.99 fails, 32
// passes and 32.01 fails. NaN needs its own row because every ordered comparison with it is false,
// so a check written as "below 8 or above 32" would let it through.
TEST(TerminalSettingsValidate, Bounds) {
  struct Case {
    const char* what;
    std::function<void(TerminalSettings&)> edit;
    std::string error;  // empty: passes
  } cases[] = {
      {"defaults", [](TerminalSettings&) {}, ""},
      {"font size 8", [](TerminalSettings& s) { s.fontSize = 8; }, ""},
      {"font size 32", [](TerminalSettings& s) { s.fontSize = 32; }, ""},
      {"font size 7.99", [](TerminalSettings& s) { s.fontSize = 7.99; }, "font size: 8–32"},
      {"font size 32.01", [](TerminalSettings& s) { s.fontSize = 32.01; }, "font size: 8–32"},
      {"font size NaN", [](TerminalSettings& s) { s.fontSize = std::nan(""); }, "font size: 8–32"},
      {"line height 1", [](TerminalSettings& s) { s.lineHeight = 1; }, ""},
      {"line height 2", [](TerminalSettings& s) { s.lineHeight = 2; }, ""},
      {"line height 0.99", [](TerminalSettings& s) { s.lineHeight = 0.99; }, "line height: 1–2"},
      {"line height 2.01", [](TerminalSettings& s) { s.lineHeight = 2.01; }, "line height: 1–2"},
      {"line height infinite", [](TerminalSettings& s) { s.lineHeight = std::numeric_limits<double>::infinity(); },
       "line height: 1–2"},
      {"cursor Block", [](TerminalSettings& s) { s.cursorStyle = "Block"; }, "cursor style: block, bar or underline"},
      {"cursor space bar", [](TerminalSettings& s) { s.cursorStyle = " bar"; }, "cursor style: block, bar or underline"},
      {"cursor underline", [](TerminalSettings& s) { s.cursorStyle = "underline"; }, ""},
      {"scrollback 0", [](TerminalSettings& s) { s.scrollback = 0; }, ""},
      {"scrollback 100000", [](TerminalSettings& s) { s.scrollback = 100000; }, ""},
      {"scrollback 100001", [](TerminalSettings& s) { s.scrollback = 100001; }, "scrollback: at most 100000 lines"},
      {"theme Dusk", [](TerminalSettings& s) { s.theme = "Dusk"; }, "terminal theme id"},
      {"theme 41", [](TerminalSettings& s) { s.theme = std::string(41, 'a'); }, "terminal theme id"},
      {"theme blank", [](TerminalSettings& s) { s.theme = "  "; }, "terminal theme id"},
      {"family with comma", [](TerminalSettings& s) { s.fontFamily = "Plain Mono, monospace"; }, ""},
      {"family a;b", [](TerminalSettings& s) { s.fontFamily = "a;b"; }, "font family"},
      {"family x{y}", [](TerminalSettings& s) { s.fontFamily = "x{y}"; }, "font family"},
      {"family <", [](TerminalSettings& s) { s.fontFamily = "a<b"; }, "font family"},
      {"family backslash", [](TerminalSettings& s) { s.fontFamily = "a\\b"; }, "font family"},
      {"family 128", [](TerminalSettings& s) { s.fontFamily = std::string(128, 'f'); }, ""},
      {"family 129", [](TerminalSettings& s) { s.fontFamily = std::string(129, 'f'); }, "font family"},
      {"family spaces", [](TerminalSettings& s) { s.fontFamily = "   "; }, "font family"},
      {"family control", [](TerminalSettings& s) { s.fontFamily = "a\x01"; }, "font family"},
      {"first rule decides", [](TerminalSettings& s) { s.theme = "X"; s.fontSize = 99; }, "terminal theme id"},
  };
  for (auto& c : cases) {
    // Starts from the defaults, which must themselves be valid; the first row, with an edit that
    // does nothing, proves that.
    TerminalSettings s;
    c.edit(s);
    auto r = tv::terminal_settings_validate(s);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(tv::error_kind(r.error()), "invalidName") << c.what;
      EXPECT_EQ(tv::error_display(r.error()), "invalid name: " + c.error) << c.what;
    }
  }
}

TEST(TerminalSettingsValidate, TrimsAndStamps) {
  TerminalSettings s;
  s.theme = " dusk-blue ";
  // The tab is a control character but stands at the end of the text, so trimming removes it
  // before the check. Theme and font family are trimmed this way; the cursor style is not, as the
  // " bar" row above shows.
  s.fontFamily = "\tFira Code ";
  s.updatedAt = 3;
  const auto before = tv::now_ms();
  auto r = tv::terminal_settings_validate(s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->theme, "dusk-blue");
  EXPECT_EQ(r->fontFamily, "Fira Code");
  // The incoming stamp of 3 is replaced by the current time.
  EXPECT_GE(r->updatedAt, before);
}

// Adds only the path of the settings file to the sandbox.
class TerminalSettingsStore : public tvtest::Sandbox {
 protected:
  fs::path file() const { return data / "terminal-settings.json"; }
};

// The settings expected when nothing is stored. 13.0 is written with its fraction because the
// tests also compare the text form, where 13 and 13.0 differ.
const Json kDefaults = Json::parse(
    R"({"theme":"ovd-dark","fontFamily":"JetBrains Mono","fontSize":13.0,"lineHeight":1.2,"cursorStyle":"block",)"
    R"("cursorBlink":true,"scrollback":10000,"statusBar":true,"statusMetrics":true,"updatedAt":0})");

TEST_F(TerminalSettingsStore, DefaultsWithoutAFile) {
  auto r = call("terminal_settings_get");
  ASSERT_TRUE(r.ok) << r.value;
  // Compared as text, because comparing JSON values would treat 13 and 13.0 as equal. The literal
  // below also fixes the order of the keys.
  EXPECT_EQ(tv::json_compact(r.value), tv::json_compact(kDefaults));
  EXPECT_EQ(tv::json_compact(r.value),
            R"({"theme":"ovd-dark","fontFamily":"JetBrains Mono","fontSize":13.0,"lineHeight":1.2,)"
            R"("cursorStyle":"block","cursorBlink":true,"scrollback":10000,"statusBar":true,"statusMetrics":true,)"
            R"("updatedAt":0})");
  // Reading the defaults does not store them.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TerminalSettingsStore, SetWritesTheExactFile) {
  // Keys left out of the argument take their defaults. The whole number 14 is accepted for a
  // fractional field and is written as 14.0.
  auto r = call("terminal_settings_set", {{"settings", {{"fontSize", 14}, {"theme", " dusk-blue "}}}});
  ASSERT_TRUE(r.ok) << r.value;
  // The stamp cannot be known beforehand, so it is taken from the reply and inserted into the
  // expected file text.
  const std::int64_t at = r.value["updatedAt"];
  EXPECT_GT(at, 0);
  EXPECT_EQ(tvtest::read_text(file()),
            "{\n  \"version\": 1,\n  \"theme\": \"dusk-blue\",\n  \"fontFamily\": \"JetBrains Mono\",\n"
            "  \"fontSize\": 14.0,\n  \"lineHeight\": 1.2,\n  \"cursorStyle\": \"block\",\n  \"cursorBlink\": true,\n"
            "  \"scrollback\": 10000,\n  \"statusBar\": true,\n  \"statusMetrics\": true,\n  \"updatedAt\": " +
                std::to_string(at) + "\n}\n");
  EXPECT_EQ(tvtest::file_mode(file()), 0600u);
  // The version key exists in the file alone; get and set reply with the same text without it.
  EXPECT_EQ(tv::json_compact(call("terminal_settings_get").value), tv::json_compact(r.value));
  EXPECT_NE(tv::json_compact(r.value).find("\"fontSize\":14.0,"), std::string::npos);
}

TEST_F(TerminalSettingsStore, EmptyObjectStoresTheDefaults) {
  auto r = call("terminal_settings_set", {{"settings", Json::object()}});
  ASSERT_TRUE(r.ok) << r.value;
  Json expected = kDefaults;
  // Copies the one value that differs on each run, so that the comparison covers everything else.
  expected["updatedAt"] = r.value["updatedAt"];
  EXPECT_EQ(r.value, expected);
}

TEST_F(TerminalSettingsStore, FileValuesAreNotValidated) {
  // The version is ignored even as text, and the unknown key is skipped although a name repeats
  // inside it. Only scrollback departs from the defaults.
  tvtest::write_text(file(), R"({"version": "x", "scrollback": 5000, "extra": [{"k": 1, "k": 2}]})");
  auto r = call("terminal_settings_get");
  ASSERT_TRUE(r.ok) << r.value;
  Json expected = kDefaults;
  expected["scrollback"] = 5000;
  EXPECT_EQ(r.value, expected);

  // 40 lies outside 8–32, yet get returns it as stored. Sending the same settings back through set
  // is refused, and the file keeps its old bytes.
  tvtest::write_text(file(), R"({"fontSize": 40})");
  auto big = call("terminal_settings_get");
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(big.value["fontSize"], 40.0);
  auto back = call("terminal_settings_set", {{"settings", big.value}});
  ASSERT_FALSE(back.ok);
  EXPECT_EQ(back.value["message"], "invalid name: font size: 8–32");
  EXPECT_EQ(tvtest::read_text(file()), R"({"fontSize": 40})");
}

TEST_F(TerminalSettingsStore, BrokenFileFailsGetButSetReplacesIt) {
  // Wrong types, values that do not fit, a repeated known key, a top level that is no object, and
  // an empty file. 4294967296 is one more than an unsigned 32-bit number can hold; 10.0 and 1e3
  // are whole in value but written as fractions or exponents, which the integer fields refuse.
  const std::string cases[] = {
      R"({"fontSize": "13"})", R"({"cursorBlink": null})", R"({"scrollback": -1})", R"({"scrollback": 4294967296})",
      R"({"scrollback": 10.0})", R"({"updatedAt": 1e3})", R"({"theme": "a", "theme": "b"})", "[]", "",
  };
  for (const auto& bytes : cases) {
    tvtest::write_text(file(), bytes);
    auto r = call("terminal_settings_get");
    ASSERT_FALSE(r.ok) << bytes;
    EXPECT_EQ(r.value["kind"], "other") << bytes;
    EXPECT_EQ(r.value["message"].get<std::string>().rfind(file().string() + ": ", 0), 0u) << r.value;
    EXPECT_EQ(tvtest::read_text(file()), bytes);
  }
  // The subtraction gives 100000, the highest scrollback allowed. The file is still the empty one
  // from the last round, so success here shows that set does not depend on reading it.
  auto set = call("terminal_settings_set", {{"settings", {{"scrollback", 4294967295u - 4294867295u}}}});
  ASSERT_TRUE(set.ok) << set.value;
  EXPECT_TRUE(call("terminal_settings_get").ok);
}

TEST_F(TerminalSettingsStore, ArgumentOfTheWrongShape) {
  // These fail while the argument is being decoded, before any range check, so the error is a
  // plain string naming the argument and the command. A well-formed value out of range gives an
  // object with kind and message instead.
  for (const Json& bad : {Json{{"scrollback", -1}}, Json{{"scrollback", 1.5}}, Json{{"fontSize", nullptr}}, Json("x")}) {
    auto r = call("terminal_settings_set", {{"settings", bad}});
    ASSERT_FALSE(r.ok) << bad;
    ASSERT_TRUE(r.value.is_string()) << r.value;
    EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `settings` for command `terminal_settings_set`: ", 0), 0u)
        << r.value;
  }
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace

namespace {

TEST_F(TerminalSettingsStore, FailedWriteLeavesNoTraceAndSendsNoTrigger) {
  int triggers = 0;
  // Counts triggers of every kind, so the zero below rules out all of them. The counter is local,
  // hence the reset at the end.
  tv::set_sync_trigger_sink([&](tv::SyncTrigger) { ++triggers; });
  // A folder in the file's place: the rename over it fails after the temporary file was written.
  fs::create_directories(file() / "keep");
  auto r = call("terminal_settings_set", {{"settings", Json::object()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "io") << r.value;
  EXPECT_EQ(r.value["message"].get<std::string>().rfind(file().string() + ": ", 0), 0u) << r.value;
  std::size_t entries = 0;
  // Adds one for each entry other than account.json. The folder standing in for the settings file
  // is the one expected; a temporary file left behind would make the sum 2.
  for (auto& e : fs::directory_iterator(data)) entries += e.path().filename() != "account.json";
  EXPECT_EQ(entries, 1u);
  // The folder and its content survive, so the failed write did not clear the way by deleting what
  // was there.
  EXPECT_TRUE(fs::exists(file() / "keep"));
  EXPECT_EQ(triggers, 0);
  tv::set_sync_trigger_sink({});
}

}  // namespace
