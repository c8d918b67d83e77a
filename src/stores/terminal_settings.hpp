#pragma once
// The terminal settings store: one record in terminal-settings.json. The read and the write take
// terminal_settings_lock() themselves; nobody holds it across a read and a later write.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

inline constexpr double kMinFontSize = 8.0;
inline constexpr double kMaxFontSize = 32.0;
inline constexpr double kMinLineHeight = 1.0;
inline constexpr double kMaxLineHeight = 2.0;
inline constexpr std::uint32_t kMaxScrollback = 100000;
inline constexpr std::size_t kMaxFontFamily = 128;

struct TerminalSettings {
  std::string theme = "ovd-dark";
  std::string fontFamily = "JetBrains Mono";
  double fontSize = 13.0;
  double lineHeight = 1.2;
  std::string cursorStyle = "block";
  bool cursorBlink = true;
  std::uint32_t scrollback = 10000;
  bool statusBar = true;
  bool statusMetrics = true;
  std::int64_t updatedAt = 0;
  bool operator==(const TerminalSettings&) const = default;
};

TerminalSettings terminal_settings_default();

std::filesystem::path terminal_settings_path(const std::filesystem::path& folder);

// Under the lock: reads terminal-settings.json in `folder`; a missing file gives the defaults.
// Values are not validated.
Result<TerminalSettings> terminal_settings_read(const std::filesystem::path& folder);
// Under the lock: writes the record unchanged (no validation, no stamping).
Status terminal_settings_write(const std::filesystem::path& folder, const TerminalSettings& settings);

// The same without taking the lock, for a caller that holds it from its read to its write (the
// sync writer, whose check of the current file must see what it then replaces).
Result<TerminalSettings> terminal_settings_read_unlocked(const std::filesystem::path& folder);
Status terminal_settings_write_unlocked(const std::filesystem::path& folder, const TerminalSettings& settings);

// Checks a record; the result has trimmed theme and font family and updatedAt = now.
Result<TerminalSettings> terminal_settings_validate(TerminalSettings settings);

// The answer form: the ten members in order, without `version`.
Json terminal_settings_json(const TerminalSettings& s);
std::string terminal_settings_to_json(const TerminalSettings& s);

// Reads a record (missing members from the defaults); the empty text or the fault.
std::string terminal_settings_from_json(const Json& j, TerminalSettings& out, std::string_view where);
// For command arguments: throws std::invalid_argument with the fault.
void from_json(const Json& j, TerminalSettings& s);

// The body of terminal_settings_set: validate, then write.
Result<TerminalSettings> terminal_settings_set_at(const std::filesystem::path& folder, TerminalSettings settings);

}  // namespace tv
