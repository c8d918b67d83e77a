/*
 * Keeps the application settings in a JSON file and the interface language in one atomic byte. The
 * two set commands validate their argument, then on the blocking pool take settings_lock(), read
 * the file, merge the change and write the whole document back. A file that is there but does not
 * parse is backed up before being replaced, while one that cannot be read is left alone and its
 * error returned. The language byte is separate from the file, so each command decides when to
 * update it.
 */
#include "app/settings.hpp"

#include "app/clock.hpp"
#include "app/dispatcher.hpp"
#include "app/files.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/text.hpp"

namespace tv {
namespace {

// Russian applies until set_ui_locale() is first called.
std::atomic<std::uint8_t> g_ui_locale{kRussian};

// An unknown locale in the file, such as "de", becomes "system" instead of failing the read. The
// set command does not use this and refuses such a value.
std::string normalise_locale(const std::string& v) {
  return (v == "system" || v == "ru" || v == "en") ? v : std::string("system");
}

// `path` lists the enclosing keys: "system" is known under {"notifications"} but not at the top
// level.
bool is_known_key(const std::vector<std::string>& path, const std::string& key) {
  if (path.empty()) {
    return key == "locale" || key == "notifications" || key == "updatedAt" || key == "activeLocale" ||
           key == "version";
  }
  return path.size() == 1 && path[0] == "notifications" && key == "system";
}

// The file's reading rules: known keys must have their types; others are skipped.
std::optional<std::string> parse_settings(const Json& doc, SettingsFile& out) {
  if (!doc.is_object()) return std::string("invalid type: ") + json_type_name(doc) + ", expected a map";
  if (auto it = doc.find("locale"); it != doc.end()) {
    if (!it->is_string()) return "locale: invalid type: " + std::string(json_type_name(*it)) + ", expected a string";
    out.settings.locale = normalise_locale(it->get<std::string>());
  }
  if (auto it = doc.find("notifications"); it != doc.end()) {
    if (!it->is_object()) {
      return "notifications: invalid type: " + std::string(json_type_name(*it)) + ", expected a map";
    }
    if (auto s = it->find("system"); s != it->end()) {
      if (!s->is_boolean()) {
        return "notifications.system: invalid type: " + std::string(json_type_name(*s)) + ", expected a boolean";
      }
      out.settings.notifications_system = s->get<bool>();
    }
  }
  if (auto it = doc.find("updatedAt"); it != doc.end()) {
    std::int64_t v = 0;
    std::string reason;
    if (!arg_from_json(*it, v, reason)) return "updatedAt: " + reason;
    out.settings.updated_at = v;
  }
  if (auto it = doc.find("activeLocale"); it != doc.end()) {
    if (it->is_string()) {
      const auto v = it->get<std::string>();
      // Another string, such as "de", is ignored and leaves the field empty, as null does; a
      // number or an object fails the read.
      if (v == "ru" || v == "en") out.active_locale = v;
    } else if (!it->is_null()) {
      return "activeLocale: invalid type: " + std::string(json_type_name(*it)) + ", expected a string";
    }
  }
  return std::nullopt;
}

// A read that failed because the file does not parse (as opposed to one that could not read it).
bool is_parse_failure(const AppError& e) { return e.code == ErrorCode::Other; }

// Replaces a damaged settings file by `next`, keeping the damaged one as a backup first.
Status write_over_damaged(const std::filesystem::path& dir, const AppError& read_error, const SettingsFile& next) {
  if (!is_parse_failure(read_error)) return read_error;  // unreadable: leave the file alone
  const auto path = app_settings_path(dir);
  // The order matters: when the backup fails, this returns and the damaged file is not
  // overwritten.
  TV_CHECK(backup_copy(path, dir, "app-settings-"));
  return app_settings_write(dir, next);
}

}  // namespace

// Relaxed order is enough because the byte stands alone and publishes no other data.
std::uint8_t ui_locale() { return g_ui_locale.load(std::memory_order_relaxed); }
void set_ui_locale(std::uint8_t lang) { g_ui_locale.store(lang, std::memory_order_relaxed); }

std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}

std::filesystem::path app_settings_path(const std::filesystem::path& data_dir) {
  return data_dir / "app-settings.json";
}

Result<SettingsFile> app_settings_read(const std::filesystem::path& data_dir) {
  const auto path = app_settings_path(data_dir);
  TV_TRY(MaybeFile f, read_file_if_exists(path));
  SettingsFile out;
  if (!f.exists) return out;
  JsonReadOptions opts;
  // Repeats are tolerated just for keys that parse_settings skips; a repeated "locale" would leave
  // its value ambiguous.
  opts.duplicates_allowed = [](const std::vector<std::string>& p, const std::string& k) { return !is_known_key(p, k); };
  JsonRead doc = json_read(f.bytes, opts);
  // Syntax and type errors both become AppError::other, the kind is_parse_failure looks for before
  // a damaged file may be replaced.
  if (!doc) return AppError::other(path_text(path) + ": " + doc.error);
  if (auto err = parse_settings(*doc.value, out)) return AppError::other(path_text(path) + ": " + *err);
  return out;
}

Json app_settings_json(const AppSettings& s) {
  Json j = Json::object();
  j["locale"] = s.locale;
  j["notifications"] = Json::object({{"system", s.notifications_system}});
  j["updatedAt"] = s.updated_at;
  return j;
}

Status app_settings_write(const std::filesystem::path& data_dir, const SettingsFile& file) {
  TV_CHECK(ensure_private_dir(data_dir));
  Json doc = Json::object();
  // The document is built anew from `file`, so keys that the reader skipped are not carried over.
  doc["version"] = 1;
  const Json fields = app_settings_json(file.settings);  // items() of a temporary would dangle
  for (auto& [k, v] : fields.items()) doc[k] = v;
  if (file.active_locale) doc["activeLocale"] = *file.active_locale;
  return write_file_atomic(app_settings_path(data_dir), json_pretty(doc), 0600);
}

// Do not call this while holding settings_lock(): the mutex is not recursive. Code that already
// has the lock uses app_settings_read.
Result<SettingsFile> app_settings_load() {
  TV_TRY(auto dir, app_data_dir());
  std::lock_guard lock(settings_lock());
  return app_settings_read(dir);
}

// "system" gives no value, which lets callers fall through to another source or leave the language
// as it is.
std::optional<std::uint8_t> locale_parse(std::string_view text) {
  if (text == "ru") return kRussian;
  if (text == "en") return kEnglish;
  return std::nullopt;
}

std::uint8_t startup_locale(const Result<SettingsFile>& read) {
  if (!read) return kRussian;
  // An explicit locale wins: "ru" with active locale "en" starts in Russian, while "system" with
  // "en" starts in English.
  if (auto l = locale_parse(read->settings.locale)) return *l;
  if (read->active_locale) {
    if (auto l = locale_parse(*read->active_locale)) return *l;
  }
  return kRussian;
}

// The `settings` argument: an object, or an array of its three fields in order.
void from_json(const Json& j, AppSettings& s) {
  // Fields are gathered here and assigned to `s` at the end, so a throw leaves `s` untouched and
  // absent fields keep their defaults.
  AppSettings out;
  auto read_notifications = [&](const Json& n) {
    if (!n.is_object()) throw std::invalid_argument("notifications: invalid type: " + std::string(json_type_name(n)) + ", expected a map");
    if (auto it = n.find("system"); it != n.end()) {
      if (!it->is_boolean()) throw std::invalid_argument("notifications.system: invalid type: " + std::string(json_type_name(*it)) + ", expected a boolean");
      out.notifications_system = it->get<bool>();
    }
  };
  auto read_updated = [&](const Json& u) {
    std::string reason;
    if (!arg_from_json(u, out.updated_at, reason)) throw std::invalid_argument("updatedAt: " + reason);
  };
  auto read_locale = [&](const Json& l) {
    if (!l.is_string()) throw std::invalid_argument("locale: invalid type: " + std::string(json_type_name(l)) + ", expected a string");
    // Taken as given, without normalising, so that cmd_app_settings_set can reject a bad value.
    out.locale = l.get<std::string>();
  };
  if (j.is_object()) {
    if (auto it = j.find("locale"); it != j.end()) read_locale(*it);
    if (auto it = j.find("notifications"); it != j.end()) read_notifications(*it);
    if (auto it = j.find("updatedAt"); it != j.end()) read_updated(*it);
  } else if (j.is_array()) {
    // Shorter arrays are accepted: ["en"] sets the locale and leaves the other two fields at their
    // defaults.
    if (j.size() > 3) throw std::invalid_argument("invalid length " + std::to_string(j.size()) + ", expected at most 3 elements");
    if (j.size() > 0) read_locale(j[0]);
    if (j.size() > 1) read_notifications(j[1]);
    if (j.size() > 2) read_updated(j[2]);
  } else {
    throw std::invalid_argument("invalid type: " + std::string(json_type_name(j)) + ", expected struct AppSettings");
  }
  s = out;
}

namespace {

asio::awaitable<Result<Json>> cmd_app_settings_get() {
  co_return co_await run_blocking([]() -> Result<Json> {
    TV_TRY(auto file, app_settings_load());
    return app_settings_json(file.settings);
  });
}

asio::awaitable<Result<Json>> cmd_app_settings_set(AppSettings given) {
  const std::string locale = trim_unicode(given.locale);
  if (locale != "system" && locale != "ru" && locale != "en") {
    co_return AppError::invalid_name("locale: system, ru or en");
  }
  TV_CO_TRY(auto dir, app_data_dir());
  auto work = [dir, locale, given]() -> Result<Json> {  // named: see cmd_app_set_locale
    SettingsFile next;
    next.settings.locale = locale;
    next.settings.notifications_system = given.notifications_system;
    // The caller's updated_at is ignored; the time of this write is stored and returned.
    next.settings.updated_at = now_ms();
    {
      // Held across both the read and the write, so a concurrent cmd_app_set_locale cannot have
      // its change overwritten by a stale copy.
      std::lock_guard lock(settings_lock());
      auto current = app_settings_read(dir);
      if (current) {
        // The argument has no active locale, so the stored one is carried over. After a damaged
        // file there is none to keep.
        next.active_locale = current->active_locale;
        TV_CHECK(app_settings_write(dir, next));
      } else {
        TV_CHECK(write_over_damaged(dir, current.error(), next));
      }
    }
    // Reached only after a successful write. With "system" the current language stays.
    if (auto l = locale_parse(locale)) set_ui_locale(*l);
    return app_settings_json(next.settings);
  };
  Result<Json> r = co_await run_blocking(std::move(work));
  co_return r;
}

asio::awaitable<Result<Json>> cmd_app_set_locale(std::string locale) {
  const std::string trimmed = trim_unicode(locale);
  const auto lang = locale_parse(trimmed);
  if (!lang) co_return AppError::invalid_name("locale: ru or en");
  // Switches at once, before any file work, so the new language holds even when saving fails.
  set_ui_locale(*lang);
  TV_CO_TRY(auto dir, app_data_dir());
  // The work is a named value: g++ 12 destroys a lambda temporary of a co_await twice.
  auto work = [dir, trimmed]() -> Result<Json> {
    std::lock_guard lock(settings_lock());
    auto current = app_settings_read(dir);
    if (current) {
      // Skips rewriting the file when nothing would change; an unset active locale never equals
      // the text.
      if (current->active_locale == trimmed) return Json(nullptr);
      // Starts from the stored contents so that the locale, notifications and updated_at survive;
      // only the active locale changes.
      SettingsFile next = *current;
      next.active_locale = trimmed;
      TV_CHECK(app_settings_write(dir, next));
      return Json(nullptr);
    }
    SettingsFile defaults;
    defaults.active_locale = trimmed;
    TV_CHECK(write_over_damaged(dir, current.error(), defaults));
    return Json(nullptr);
  };
  Result<Json> r = co_await run_blocking(std::move(work));
  co_return r;
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add(async_command("app_settings_get", cmd_app_settings_get));
  table.add(async_command("app_settings_set", cmd_app_settings_set, Arg<AppSettings>{"settings"}));
  table.add(async_command("app_set_locale", cmd_app_set_locale, Arg<std::string>{"locale"}));
}

}  // namespace tv
