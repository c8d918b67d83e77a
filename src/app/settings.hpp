#pragma once
// Application settings (app-settings.json) and the back end's language switch.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

class CommandTable;

// The language of the back end's notices and log lines: 0 Russian, 1 English.
enum UiLang : std::uint8_t { kRussian = 0, kEnglish = 1 };
std::uint8_t ui_locale();
void set_ui_locale(std::uint8_t lang);
// Picks the text of the current language.
inline const char* tr(const char* ru, const char* en) { return ui_locale() == kEnglish ? en : ru; }

struct AppSettings {
  std::string locale = "system";  // "system", "ru" or "en"
  bool notifications_system = true;
  std::int64_t updated_at = 0;
};

struct SettingsFile {
  AppSettings settings;
  std::optional<std::string> active_locale;  // "ru" or "en"
};

// Guards app-settings.json for every read and read-modify-write.
std::mutex& settings_lock();

std::filesystem::path app_settings_path(const std::filesystem::path& data_dir);
// Caller holds settings_lock. A missing file gives the defaults.
Result<SettingsFile> app_settings_read(const std::filesystem::path& data_dir);
// Caller holds settings_lock.
Status app_settings_write(const std::filesystem::path& data_dir, const SettingsFile& file);
// Takes the lock, reads, releases it.
Result<SettingsFile> app_settings_load();

std::optional<std::uint8_t> locale_parse(std::string_view text);
// The language the back end starts in: the file's locale, else its active locale, else Russian.
std::uint8_t startup_locale(const Result<SettingsFile>& read);

Json app_settings_json(const AppSettings& s);
// Reads the `settings` argument: an object, or an array of its three fields in order.
void from_json(const Json& j, AppSettings& s);
void register_settings_commands(CommandTable& table);

}  // namespace tv
