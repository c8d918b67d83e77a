/*
 * Drives the settings commands against a real settings file in a sandbox and checks the answer,
 * the stored text, the backups and the language in use. Reading is strict about the fields it
 * knows and never repairs a file, while setting the locale replaces damaged content after keeping
 * a backup. The language lives outside the fixture, so tests that depend on it set a known value
 * first, often the opposite of the expected one.
 */
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using tv::Json;
using tvtest::read_text;
using tvtest::write_text;

namespace {

class Settings : public tvtest::Sandbox {
 protected:
  fs::path file() const { return data / "app-settings.json"; }
  // The folder is tested first because iterating a missing one throws, so no backup folder counts
  // as zero. Each name that begins with the prefix adds 1.
  int backups() const {
    int n = 0;
    if (fs::exists(data / ".ovd-backup")) {
      for (auto& e : fs::directory_iterator(data / ".ovd-backup")) n += e.path().filename().string().rfind("app-settings-", 0) == 0;
    }
    return n;
  }
};

TEST_F(Settings, WithoutAFileGetAnswersDefaultsAndWritesNothing) {
  auto a = call("app_settings_get");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json::parse(R"({"locale":"system","notifications":{"system":true},"updatedAt":0})"));
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Settings, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* locale;
  };
  // An unknown language falls back to "system", but a value of the wrong type fails the whole
  // read. A repeated key is tolerated only when the key is unknown: two "extra" entries pass, two
  // "locale" entries do not. An empty file is an error, unlike a missing one.
  const std::vector<Case> cases = {
      {R"({"locale":"de"})", true, "system"},
      {R"({"locale":"en","notifications":{},"extra":[1],"extra":2})", true, "en"},
      {R"({"version":7,"locale":"ru","activeLocale":"xx"})", true, "ru"},
      {"[]", false, nullptr},
      {"", false, nullptr},
      {R"({"locale":"en","locale":"ru"})", false, nullptr},
      {R"({"locale":5})", false, nullptr},
      {R"({"notifications":{"system":"yes"}})", false, nullptr},
      {R"({"updatedAt":1.5})", false, nullptr},
      {R"({"locale":"en"} trailing)", false, nullptr},
  };
  for (const auto& c : cases) {
    write_text(file(), c.text);
    auto a = call("app_settings_get");
    EXPECT_EQ(a.ok, c.ok) << c.text << " -> " << a.value;
    if (c.ok) {
      EXPECT_EQ(a.value["locale"], c.locale) << c.text;
    } else {
      EXPECT_EQ(a.value["kind"], "other") << c.text;
      // The message begins with the file's path, so the user can tell which file is damaged.
      EXPECT_EQ(a.value["message"].get<std::string>().rfind(file().string() + ": ", 0), 0u) << c.text;
    }
  }
}

TEST_F(Settings, SetTrimsStoresAndSwitchesTheBackEndLanguage) {
  // Starting from Russian makes the switch to English visible.
  tv::set_ui_locale(tv::kRussian);
  // The spaces around the locale are trimmed, and the caller's updatedAt of 5 is replaced by a
  // newer time.
  auto a = call("app_settings_set", {{"settings", {{"locale", " en "}, {"notifications", {{"system", false}}}, {"updatedAt", 5}}}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["locale"], "en");
  EXPECT_EQ(a.value["notifications"]["system"], false);
  EXPECT_GT(a.value["updatedAt"].get<std::int64_t>(), 5);
  EXPECT_EQ(tv::ui_locale(), tv::kEnglish);
  // Compares the exact text, so key order, indentation and the final newline are all fixed. No
  // activeLocale is written, since none was stored before.
  EXPECT_EQ(read_text(file()), "{\n  \"version\": 1,\n  \"locale\": \"en\",\n  \"notifications\": {\n    \"system\": false\n  },\n  \"updatedAt\": " +
                                   std::to_string(a.value["updatedAt"].get<std::int64_t>()) + "\n}\n");
  EXPECT_EQ(tvtest::file_mode(file()), 0600u);

  const std::string before = read_text(file());
  // Case matters: "EN" is refused, and the file must stay the same byte for byte.
  auto bad = call("app_settings_set", {{"settings", {{"locale", "EN"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["kind"], "invalidName");
  EXPECT_EQ(bad.value["message"], "invalid name: locale: system, ru or en");
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(Settings, SetSystemKeepsTheLanguageAndTheActiveLocale) {
  ASSERT_TRUE(call("app_set_locale", {{"locale", "en"}}).ok);
  // The settings come as an array here, with the fields taken by position: first the locale, then
  // the notifications. Choosing "system" must not disturb the language set just before.
  ASSERT_TRUE(call("app_settings_set", {{"settings", Json::array({"system", {{"system", true}}})}}).ok);
  EXPECT_EQ(tv::ui_locale(), tv::kEnglish);
  EXPECT_EQ(Json::parse(read_text(file()))["activeLocale"], "en");
}

TEST_F(Settings, SetLocaleWritesOnlyWhenItChanges) {
  ASSERT_TRUE(call("app_set_locale", {{"locale", "ru"}}).ok);
  EXPECT_EQ(tv::ui_locale(), tv::kRussian);
  // Make the file distinguishable: a rewrite would drop this unknown key.
  std::string text = read_text(file());
  // The text ends with a closing brace and a newline, so two characters from the end is just
  // inside the object and the result is still valid JSON.
  text.insert(text.size() - 2, ",\n  \"marker\": 1");
  write_text(file(), text);
  ASSERT_TRUE(call("app_set_locale", {{"locale", "ru"}}).ok);
  EXPECT_NE(read_text(file()).find("marker"), std::string::npos);
}

TEST_F(Settings, SetLocaleOverADamagedFileKeepsABackupAndWritesDefaults) {
  write_text(file(), "{not json");
  auto a = call("app_set_locale", {{"locale", "en"}});
  ASSERT_TRUE(a.ok) << a.value;
  // The damaged content gives way to the defaults plus the new activeLocale. updatedAt stays 0, so
  // setting the locale does not stamp a time.
  EXPECT_EQ(Json::parse(read_text(file())), Json::parse(R"({"version":1,"locale":"system","notifications":{"system":true},"updatedAt":0,"activeLocale":"en"})"));
  EXPECT_EQ(backups(), 1);
}

TEST_F(Settings, AFileNestedTooDeepIsDamagedLikeAnyOther) {
  std::string deep;
  // Builds 100000 nested objects, far past the limit of 128, all properly closed, so depth is the
  // only thing wrong with the file.
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  write_text(file(), deep + "1" + std::string(100000, '}'));
  auto get = call("app_settings_get");
  ASSERT_FALSE(get.ok);
  EXPECT_EQ(get.value["message"], file().string() + ": JSON nested deeper than 128 levels");
  auto a = call("app_set_locale", {{"locale", "en"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(Json::parse(read_text(file()))["activeLocale"], "en");
  EXPECT_EQ(backups(), 1);
}

TEST_F(Settings, SetLocaleRejectsOtherLanguagesAndChangesNothing) {
  // Fixes the language beforehand so that the later check can show it did not move. Only ru and en
  // are accepted here; "system" belongs to the settings command.
  tv::set_ui_locale(tv::kEnglish);
  auto a = call("app_set_locale", {{"locale", "fr"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["message"], "invalid name: locale: ru or en");
  EXPECT_EQ(tv::ui_locale(), tv::kEnglish);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Settings, UnreadableFileIsLeftAlone) {
  write_text(file(), "{\"locale\":\"en\"}");
  fs::remove(file());
  // Failing to read is not the same as damage: the content may be fine, so nothing is replaced and
  // no backup is made.
  fs::create_directories(file());  // reading a folder fails with an I/O error, not a parse error
  auto a = call("app_set_locale", {{"locale", "en"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(backups(), 0);
}

TEST_F(Settings, StartUpLanguage) {
  struct Case {
    const char* text;
    std::uint8_t lang;
  };
  // A null text means no file. An explicit locale wins over activeLocale, "system" falls back to
  // activeLocale, and Russian is the answer when neither decides or the file cannot be parsed.
  const std::vector<Case> cases = {
      {nullptr, tv::kRussian},
      {R"({"locale":"system","activeLocale":"en"})", tv::kEnglish},
      {R"({"locale":"en","activeLocale":"ru"})", tv::kEnglish},
      {R"({"locale":"ru","activeLocale":"en"})", tv::kRussian},
      {R"({"locale":"system"})", tv::kRussian},
      {"garbage", tv::kRussian},
  };
  for (const auto& c : cases) {
    fs::remove(file());
    if (c.text) write_text(file(), c.text);
    // Starts from the other language, so a case passes only if the setup really changed it.
    tv::set_ui_locale(c.lang == tv::kRussian ? tv::kEnglish : tv::kRussian);
    tv::App fresh;
    tv::app_setup(fresh);
    EXPECT_EQ(tv::ui_locale(), c.lang) << (c.text ? c.text : "(no file)");
  }
}

}  // namespace
