// The setup step's language and its tolerance of damaged files.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "app/app.hpp"
#include "app/settings.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

class SetupStep : public tvtest::Sandbox {
 protected:
  // Starts from the other language, so the step must set the expected one itself.
  std::uint8_t start_with_settings(const std::string* text, std::uint8_t before) {
    const auto p = data / "app-settings.json";
    std::error_code ec;
    fs::remove_all(p, ec);
    if (text) tvtest::write_text(p, *text);
    tv::set_ui_locale(before);
    tv::App fresh;
    tv::app_register_states(fresh);
    tv::app_setup(fresh);
    EXPECT_TRUE(fresh.states.get<tv::ApiClient>());
    return tv::ui_locale();
  }
};

TEST_F(SetupStep, LanguageFromTheSettingsFile) {
  EXPECT_EQ(start_with_settings(nullptr, tv::kEnglish), tv::kRussian);
  const std::string system_en = R"({"locale": "system", "activeLocale": "en"})";
  EXPECT_EQ(start_with_settings(&system_en, tv::kRussian), tv::kEnglish);
  const std::string en_ru = R"({"locale": "en", "activeLocale": "ru"})";
  EXPECT_EQ(start_with_settings(&en_ru, tv::kRussian), tv::kEnglish);
  const std::string broken = "{\"locale\": ";
  EXPECT_EQ(start_with_settings(&broken, tv::kEnglish), tv::kRussian);
  // Nested far too deep to build: malformed like any other broken file, not a crash at start.
  const std::string deep = "{\"locale\": \"en\", \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(start_with_settings(&deep, tv::kEnglish), tv::kRussian);
}

TEST_F(SetupStep, AnUnreadableSettingsFileGivesRussianAndTheStartGoesOn) {
  const auto p = data / "app-settings.json";
  fs::create_directories(p);
  tv::set_ui_locale(tv::kEnglish);
  tv::App fresh;
  tv::app_register_states(fresh);
  tv::app_setup(fresh);
  EXPECT_EQ(tv::ui_locale(), tv::kRussian);
  EXPECT_TRUE(fs::is_directory(p)) << "left alone";
  EXPECT_TRUE(fresh.states.get<tv::ApiClient>());
}

}  // namespace
