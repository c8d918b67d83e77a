// The settings commands end to end through the dispatcher: their blocking work runs on the
// pool and their answers come back intact (a regression: the work's captures were destroyed
// twice and the process aborted on the first language change).
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "support/sandbox.hpp"

namespace {

class SettingsCommands : public tvtest::Sandbox {};

TEST_F(SettingsCommands, LocaleAndSettingsRoundTrip) {
  for (const char* l : {"en", "ru", "en"}) {
    auto a = call("app_set_locale", {{"locale", l}});
    ASSERT_TRUE(a.ok) << a.value.dump();
  }
  EXPECT_EQ(tv::ui_locale(), tv::kEnglish);
  auto set = call("app_settings_set", {{"settings", {{"locale", "ru"}, {"notifications", {{"system", false}}}}}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_EQ(set.value["locale"], "ru");
  auto got = call("app_settings_get");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["notifications"]["system"], false);
  const auto stored = tvtest::read_text(data / "app-settings.json");
  EXPECT_NE(stored.find("\"activeLocale\": \"en\""), std::string::npos) << stored;
}

}  // namespace
