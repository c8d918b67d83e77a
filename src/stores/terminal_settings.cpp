/*
 * Keeps the terminal settings as a single flat record that is replaced whole. A change is
 * validated and stamped with the time first, and only then written under terminal_settings_lock();
 * the stored record is not read beforehand, so the last writer wins. Reading starts from the
 * defaults and lays the file's members over them. The _unlocked functions do the file work, and
 * the plain read and write wrap them in the mutex, which must not be held already when those are
 * called.
 */
#include "stores/terminal_settings.hpp"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include "app/clock.hpp"
#include "app/text.hpp"
#include "stores/locks.hpp"
#include "stores/store_file.hpp"
#include "stores/validators.hpp"

namespace tv {

namespace sj = store_json;

TerminalSettings terminal_settings_default() { return TerminalSettings{}; }

std::filesystem::path terminal_settings_path(const std::filesystem::path& folder) {
  return folder / "terminal-settings.json";
}

std::string terminal_settings_from_json(const Json& j, TerminalSettings& out, std::string_view where) {
  // Starts from the defaults and not from what `out` held, so {"fontSize": 16} resets every other
  // setting to its default.
  TerminalSettings s = terminal_settings_default();
  // The names, the switch indexes and the array form share one order; a new member needs its place
  // in all of them.
  std::string err = sj::record(
      j,
      {"theme", "fontFamily", "fontSize", "lineHeight", "cursorStyle", "cursorBlink", "scrollback", "statusBar",
       "statusMetrics", "updatedAt"},
      "struct TerminalSettings", true, where, [&](std::size_t i, const Json& v, const std::string& at) -> std::string {
        switch (i) {
          case 0: return sj::text(v, s.theme, at);
          case 1: return sj::text(v, s.fontFamily, at);
          case 2: return sj::f64(v, s.fontSize, at);
          case 3: return sj::f64(v, s.lineHeight, at);
          case 4: return sj::text(v, s.cursorStyle, at);
          case 5: return sj::boolean(v, s.cursorBlink, at);
          case 6: return sj::u32(v, s.scrollback, at);
          case 7: return sj::boolean(v, s.statusBar, at);
          case 8: return sj::boolean(v, s.statusMetrics, at);
          default: return sj::i64(v, s.updatedAt, at);
        }
      });
  if (!err.empty()) return err;
  // Reached only when every member fitted, so a fault leaves `out` as it was.
  out = std::move(s);
  return {};
}

void from_json(const Json& j, TerminalSettings& s) {
  std::string err = terminal_settings_from_json(j, s, "");
  if (!err.empty()) throw std::invalid_argument(err);
}

Json terminal_settings_json(const TerminalSettings& s) {
  Json j = Json::object();
  j["theme"] = s.theme;
  j["fontFamily"] = s.fontFamily;
  j["fontSize"] = s.fontSize;
  j["lineHeight"] = s.lineHeight;
  j["cursorStyle"] = s.cursorStyle;
  j["cursorBlink"] = s.cursorBlink;
  j["scrollback"] = s.scrollback;
  j["statusBar"] = s.statusBar;
  j["statusMetrics"] = s.statusMetrics;
  j["updatedAt"] = s.updatedAt;
  return j;
}

std::string terminal_settings_to_json(const TerminalSettings& s) { return json_compact(terminal_settings_json(s)); }

Result<TerminalSettings> terminal_settings_read_unlocked(const std::filesystem::path& folder) {
  const auto path = terminal_settings_path(folder);
  // A repeated member fails; inside a skipped member nothing is looked at.
  static const JsonReadOptions options = [] {
    JsonReadOptions o;
    // The settings sit directly in the top object, whose path is empty, so that is the one level
    // where a repeat is refused.
    o.duplicates_allowed = [](const std::vector<std::string>& at, const std::string&) { return !at.empty(); };
    return o;
  }();
  TV_TRY(std::optional<Json> doc, store_file_read(path, options));
  TerminalSettings out = terminal_settings_default();
  // A missing file gives the defaults and is not created.
  if (!doc) return out;
  // The reader below also accepts an array of values, so a file whose top is an array has to be
  // refused here.
  if (!doc->is_object()) return store_parse_error(path, sj::type_fault("", *doc, "struct FileIn"));
  std::string err = terminal_settings_from_json(*doc, out, "");
  if (!err.empty()) return store_parse_error(path, err);
  return out;
}

Result<TerminalSettings> terminal_settings_read(const std::filesystem::path& folder) {
  std::lock_guard lock(terminal_settings_lock());
  return terminal_settings_read_unlocked(folder);
}

Status terminal_settings_write_unlocked(const std::filesystem::path& folder, const TerminalSettings& settings) {
  // The settings become members beside `version` in the top object; on reading, `version` is an
  // unknown key and is skipped.
  return store_file_write(terminal_settings_path(folder), terminal_settings_json(settings));
}

Status terminal_settings_write(const std::filesystem::path& folder, const TerminalSettings& settings) {
  std::lock_guard lock(terminal_settings_lock());
  return terminal_settings_write_unlocked(folder, settings);
}

Result<TerminalSettings> terminal_settings_validate(TerminalSettings s) {
  s.theme = trim_unicode(s.theme);
  if (s.theme.empty() || !is_valid_theme_id(s.theme)) return invalid_name_error("terminal theme id");

  s.fontFamily = trim_unicode(s.fontFamily);
  // The listed characters are refused anywhere in the name, while commas pass, so "Menlo,
  // monospace" is accepted.
  if (s.fontFamily.empty() || utf8_length(s.fontFamily) > kMaxFontFamily || has_control_chars(s.fontFamily) ||
      s.fontFamily.find_first_of(";{}<>\\") != std::string::npos) {
    return invalid_name_error("font family");
  }
  // NaN compares false with both bounds and would slip through the range test, hence the check for
  // a finite value. Both bounds themselves are allowed.
  if (!std::isfinite(s.fontSize) || s.fontSize < kMinFontSize || s.fontSize > kMaxFontSize) {
    return invalid_name_error("font size: 8–32");
  }
  if (!std::isfinite(s.lineHeight) || s.lineHeight < kMinLineHeight || s.lineHeight > kMaxLineHeight) {
    return invalid_name_error("line height: 1–2");
  }
  // Compared exactly, without trimming or changing case, so "Bar" is refused.
  if (s.cursorStyle != "block" && s.cursorStyle != "bar" && s.cursorStyle != "underline") {
    return invalid_name_error("cursor style: block, bar or underline");
  }
  // The value is unsigned, so only the upper bound needs a test, and 0 is allowed.
  if (s.scrollback > kMaxScrollback) return invalid_name_error("scrollback: at most 100000 lines");
  // Replaces whatever time the caller sent.
  s.updatedAt = now_ms();
  return s;
}

// Invalid settings return before the lock is taken or the file touched. The answer is the
// normalised record, with trimmed texts and the new time, and not the one passed in.
Result<TerminalSettings> terminal_settings_set_at(const std::filesystem::path& folder, TerminalSettings settings) {
  TV_TRY(TerminalSettings valid, terminal_settings_validate(std::move(settings)));
  TV_CHECK(terminal_settings_write(folder, valid));
  return valid;
}

}  // namespace tv
