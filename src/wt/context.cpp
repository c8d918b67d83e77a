/*
 * Finds the Windows Terminal installs under a base folder that is set at run time, and gathers the
 * colour schemes from their settings.json files. wt_context_load drives it: the store path and
 * base folder come first, then the installs, then the schemes, with file problems collected as
 * warnings. Each settings file goes through a UTF-8 check, removal of comments and trailing
 * commas, a JSON parse and a check of every scheme. The result is kept in a process-wide cache
 * keyed by path and file stamp. The base folder and the cache are shared state, each behind its
 * own mutex.
 */
#include "wt/context.hpp"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "app/files.hpp"
#include "app/paths.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "stores/validators.hpp"

namespace tv {
namespace {

namespace fs = std::filesystem;

std::mutex& base_mu() {
  static std::mutex mu;
  return mu;
}
// Touch the slot only while holding base_mu(); it is handed out by reference, so nothing here
// enforces that.
std::optional<fs::path>& base_slot() {
  static std::optional<fs::path> slot;
  return slot;
}

// The family is the folder name under Packages, and the order of the rows is the order in which
// wt_installs lists the packaged installs.
struct PackagedRow {
  const char* kind;
  const char* label;
  const char* family;
};
constexpr PackagedRow kPackaged[] = {
    {"stable", "Windows Terminal", "Microsoft.WindowsTerminal_8wekyb3d8bbwe"},
    {"preview", "Windows Terminal Preview", "Microsoft.WindowsTerminalPreview_8wekyb3d8bbwe"},
    {"canary", "Windows Terminal Canary", "Microsoft.WindowsTerminalCanary_8wekyb3d8bbwe"},
};

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

// Reads one element of a settings.json `schemes` array; false rejects it.
bool import_scheme(const Json& j, Scheme& out) {
  // Filled locally and moved to the caller only after every check, so a rejected element leaves
  // out untouched.
  Scheme s;
  if (j.is_object()) {
    // Records which fields really had a value, because an absent required field must reject the
    // scheme while an absent optional one may stay unset.
    std::array<bool, kSchemeFieldCount> seen{};
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto idx = scheme_field_match(it.key());
      // Keys that are not scheme fields are ignored rather than rejected.
      if (!idx) continue;
      const Json& v = it.value();
      // A null optional field counts as absent, but a null required field falls through to the
      // string check and rejects the element.
      if (scheme_field_optional(*idx) && v.is_null()) continue;
      if (!v.is_string()) return false;
      scheme_set_field(s, *idx, v.get<std::string>());
      seen[*idx] = true;
    }
    for (std::size_t i = 0; i < kSchemeFieldCount; ++i) {
      if (!seen[i] && !scheme_field_optional(i)) return false;
    }
  } else if (j.is_array() && j.size() == kSchemeFieldCount) {
    // The array form has no keys: position i is field i, so the length must match the field count
    // exactly and an optional field is left out by writing null.
    for (std::size_t i = 0; i < kSchemeFieldCount; ++i) {
      const Json& v = j[i];
      if (scheme_field_optional(i) && v.is_null()) continue;
      if (!v.is_string()) return false;
      scheme_set_field(s, i, v.get<std::string>());
    }
  } else {
    return false;
  }
  // The trimmed copy serves the checks only; the scheme keeps its name as written. A name of
  // nothing but spaces trims to length 0 and is rejected.
  const std::string trimmed = trim_unicode(s.name);
  const std::size_t len = utf8_length(trimmed);
  if (len < 1 || len > 128 || has_control_chars(trimmed)) return false;
  // Starts at 1 because field 0 is the name, checked above. An optional colour that was not given
  // comes back as null and is skipped.
  for (std::size_t i = 1; i < kSchemeFieldCount; ++i) {
    const std::string* v = scheme_field(s, i);
    if (v && !is_valid_scheme_color(*v)) return false;
  }
  out = std::move(s);
  return true;
}

// The reader's text of a failed read: the system's error, or what the program found wrong.
std::string read_error_text(const AppError& e) {
  if (e.code == ErrorCode::Io) return e.own_text.empty() ? os_error_text(e.os_error) : e.own_text;
  return error_display(e);
}

// What one settings.json gives, whichever install it belongs to.
struct SettingsFileImport {
  std::vector<Scheme> schemes;      // accepted, in array order (repeats still in)
  std::size_t rejected = 0;         // elements that failed the scheme rules
  std::optional<std::string> problem;  // the read or parse error: then nothing else counts
};

SettingsFileImport settings_file_import(const fs::path& file) {
  SettingsFileImport out;
  auto bytes = read_file(file);
  if (!bytes) {
    out.problem = read_error_text(bytes.error());
    return out;
  }
  if (!is_valid_utf8(*bytes)) {
    out.problem = "stream did not contain valid UTF-8";
    return out;
  }
  std::string_view text = *bytes;
  // The byte order mark is three bytes of valid UTF-8, so it passes the check above and has to be
  // cut off before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Windows Terminal reads a repeated key as its last value, so the import does too.
  JsonReadOptions options;
  options.reject_duplicates = false;
  JsonRead doc = json_read(wt_strip_json_comments(text), options);
  // Frees the raw text before the schemes are built, as the parsed document no longer needs it.
  // The view in text dangles from here on and must not be used again.
  bytes->clear();
  bytes->shrink_to_fit();
  if (!doc) {
    out.problem = doc.error;
    return out;
  }
  const Json& root = *doc.value;
  // Valid JSON without a schemes array is no problem to report: the import is simply empty.
  if (!root.is_object()) return out;
  auto it = root.find("schemes");
  if (it == root.end() || !it->is_array()) return out;
  for (const Json& element : *it) {
    Scheme s;
    // A bad element is counted and skipped, so one broken scheme does not cost the user the others
    // in the file.
    if (import_scheme(element, s)) {
      out.schemes.push_back(std::move(s));
    } else {
      ++out.rejected;
    }
  }
  return out;
}

// Which version of a file was read: another program's save changes its size, its modification
// time or (when it writes a new file in its place) its inode.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> file_stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds are joined into one number, so two saves within the same second still
  // differ: 5 s and 20 ns give 5000000020.
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// settings.json files can be tens of megabytes and every wt_ command looks at them: each is read
// once per version and what it gave is kept.
class SettingsCache {
 public:
  std::shared_ptr<const SettingsFileImport> get(const fs::path& file) {
    // The stamp is taken before the read and again after it. Without the second one, a save in the
    // middle of the read could file old content under the new version.
    const auto before = file_stamp(file);
    if (before) {
      // The lock covers the lookup and the update but not the read, so a large file does not block
      // other callers. Two threads may therefore read the same file at once.
      std::lock_guard lock(mu_);
      auto it = entries_.find(file);
      if (it != entries_.end() && it->second.first == *before) return it->second.second;
    }
    auto fresh = std::make_shared<const SettingsFileImport>(settings_file_import(file));
    // Kept only when the file did not change while it was read.
    const auto after = file_stamp(file);
    std::lock_guard lock(mu_);
    if (before && after && *before == *after) {
      // A new path that finds the map full empties it entirely, which is simple and costs only a
      // fresh read. Callers still holding an import keep it alive through their shared pointer.
      if (entries_.size() >= kMaxEntries && !entries_.count(file)) entries_.clear();
      entries_[file] = {*after, fresh};
    } else {
      // Reached when the file changed during the read or could not be examined: the caller still
      // gets this result, but the next call reads again.
      entries_.erase(file);
    }
    return fresh;
  }

 private:
  static constexpr std::size_t kMaxEntries = 16;
  std::mutex mu_;
  std::map<fs::path, std::pair<FileStamp, std::shared_ptr<const SettingsFileImport>>> entries_;
};

SettingsCache& settings_cache() {
  static SettingsCache c;
  return c;
}

}  // namespace

void wt_set_base_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(base_mu());
  base_slot() = std::move(folder);
}

std::optional<fs::path> wt_base_folder() {
  std::lock_guard lock(base_mu());
  return base_slot();
}

// Takes a copy of the base folder once, so that one command works with the same folder throughout
// even if it is set anew meanwhile.
Result<WtStorePath> wt_store_path() {
  TV_TRY(fs::path dir, app_data_dir());
  return WtStorePath{dir / "wt-profiles.json", wt_base_folder()};
}

Json wt_install_json(const WtInstall& i) {
  Json j = Json::object();
  j["kind"] = i.kind;
  j["label"] = i.label;
  j["settingsPath"] = i.settingsPath;
  j["hasSettings"] = i.hasSettings;
  return j;
}

std::vector<WtInstall> wt_installs(const fs::path& base_folder) {
  std::vector<WtInstall> out;
  for (const PackagedRow& row : kPackaged) {
    const fs::path folder = base_folder / "Packages" / row.family;
    std::error_code ec;
    // A packaged install is listed as soon as its folder exists, even before it has a
    // settings.json; hasSettings tells the two apart. The error code overload makes an unreadable
    // folder count as absent instead of throwing.
    if (!fs::is_directory(folder, ec)) continue;
    const fs::path settings = folder / "LocalState" / "settings.json";
    out.push_back({row.kind, row.label, path_text(settings), regular_file(settings), settings});
  }
  const fs::path unpackaged = base_folder / "Microsoft" / "Windows Terminal" / "settings.json";
  // There is no package folder to look for here, so only the settings file itself shows that this
  // install exists.
  if (regular_file(unpackaged)) {
    out.push_back({"unpackaged", tr("Windows Terminal (без пакета)", "Windows Terminal (unpackaged)"),
                   path_text(unpackaged), true, unpackaged});
  }
  return out;
}

// Works in one pass by holding back the last comma and the white space after it until the next
// significant character shows whether the comma was trailing. For example, "[1, // x" followed by
// a line feed and "]" becomes "[1", a space, a line feed and "]".
std::string wt_strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string run;         // white space held back
  bool comma = false;      // a comma held back
  bool in_string = false;
  std::size_t i = 0;
  auto flush_comma_and_run = [&](bool closing) {
    if (comma && !closing) out.push_back(',');
    comma = false;
    out += run;
    run.clear();
  };
  while (i < text.size()) {
    const std::size_t start = i;
    const auto cp = utf8_next(text, i);
    const std::string_view ch = text.substr(start, i - start);
    if (in_string) {
      out.append(ch);
      // The character after a backslash is copied together with it, so an escaped quote does not
      // end the string. Inside strings, slashes and commas are plain text.
      if (ch == "\\" && i < text.size()) {
        const std::size_t next = i;
        utf8_next(text, i);
        out.append(text.substr(next, i - next));
      } else if (ch == "\"") {
        in_string = false;
      }
      continue;
    }
    if (cp && is_unicode_space(*cp)) {
      run.append(ch);
      continue;
    }
    if (ch == "/" && i < text.size() && text[i] == '/') {
      // The line feed is kept as white space, while an unterminated comment swallows the rest of
      // the text.
      const std::size_t nl = text.find('\n', i + 1);
      if (nl == std::string_view::npos) {
        i = text.size();
      } else {
        i = nl + 1;
        run.push_back('\n');
      }
      continue;
    }
    if (ch == "/" && i < text.size() && text[i] == '*') {
      const std::size_t end = text.find("*/", i + 1);
      if (end == std::string_view::npos) {
        i = text.size();
      } else {
        i = end + 2;
        run.push_back(' ');
      }
      continue;
    }
    if (ch == ",") {
      // A second comma releases the first, so only one is ever forgiven: "[1,,]" becomes "[1,]",
      // which is still not valid JSON.
      flush_comma_and_run(false);
      comma = true;
      continue;
    }
    flush_comma_and_run(ch == "}" || ch == "]");
    out.append(ch);
    if (ch == "\"") in_string = true;
  }
  // A comma still held at the end of the text closes nothing, so it is written out.
  flush_comma_and_run(false);
  return out;
}

std::vector<Scheme> wt_settings_schemes_import(const std::vector<WtInstall>& installs,
                                               std::vector<std::string>& warnings) {
  std::vector<Scheme> out;
  std::unordered_set<std::string_view> names;  // views into `out`'s names, which never move
  std::size_t total = 0;
  std::vector<std::shared_ptr<const SettingsFileImport>> files;
  for (const WtInstall& install : installs) {
    files.push_back(install.hasSettings ? settings_cache().get(install.settings_file) : nullptr);
    if (files.back() && !files.back()->problem) total += files.back()->schemes.size();
  }
  out.reserve(total);
  for (std::size_t i = 0; i < installs.size(); ++i) {
    const WtInstall& install = installs[i];
    if (!install.hasSettings) continue;
    const auto& file = settings_cache().get(install.settings_file);
    if (file->problem) {
      warnings.push_back(install.settingsPath + ": " + *file->problem);
      continue;
    }
    for (const Scheme& s : file->schemes) {
      if (names.count(s.name)) continue;
      out.push_back(s);
      names.insert(out.back().name);
    }
    if (file->rejected > 0) {
      warnings.push_back(install.settingsPath + ": skipped " + std::to_string(file->rejected) +
                         " color scheme(s) with missing or invalid colors");
    }
  }
  return out;
}

// Gives the path of the profile store but does not read it. With no base folder there are no
// installs, and so no imported schemes or warnings.
Result<WtContext> wt_context_load() {
  TV_TRY(WtStorePath where, wt_store_path());
  WtContext cx;
  cx.store_path = std::move(where.store);
  cx.base_folder = std::move(where.base_folder);
  if (cx.base_folder) cx.installs = wt_installs(*cx.base_folder);
  cx.importedSchemes = wt_settings_schemes_import(cx.installs, cx.warnings);
  return cx;
}

}  // namespace tv
