/*
 * Turns files on this computer into sync items: a JSON document with its hash, or none when no
 * file stands behind the item. sync_local_read and sync_local_read_locked both go through
 * read_item, whose take_lock flag says whether the known_hosts and store readers lock for
 * themselves or rely on a lock the caller holds. The readers stat a path before they parse it, so
 * a missing file gives none while a link gives an error. What they read is brought to a form that
 * does not depend on the device (LF line ends for keys, "~/" paths in configs) and ends in
 * local_item_new, which sorts and hashes it.
 */
#include "sync/records/local_read.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "app/text.hpp"
#include "ssh/config/config.hpp"
#include "ssh/config/read.hpp"
#include "ssh/keys/generate.hpp"
#include "ssh/known_hosts/files.hpp"
#include "stores/hosts_meta.hpp"
#include "stores/locks.hpp"
#include "stores/snippets.hpp"
#include "stores/terminal_settings.hpp"
#include "stores/validators.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/records/documents.hpp"

namespace tv {

namespace fs = std::filesystem;

// The hash is taken from the sorted document that the item keeps, so the order in which a reader
// filled in the members has no effect on it.
LocalItem local_item_new(SyncItemKind kind, std::string name, Json data) {
  LocalItem item;
  item.kind = kind;
  item.name = std::move(name);
  item.data = json_sorted(data);
  item.hash = record_base_hash(kind, item.data);
  return item;
}

// Uses lstat, so a link is seen as a link. Only ENOENT counts as missing; any other failure, such
// as a folder that may not be searched, is an error, so that an unreadable file is not mistaken
// for a deleted one.
Result<std::optional<SyncFileStat>> sync_file_stat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<SyncFileStat>{};
    return AppError::io(path, err);
  }
  // Tested before the regular-file check, which a link would fail too and then be reported as
  // merely unsupported.
  if (S_ISLNK(st.st_mode)) return sync_symlink_error(path);
  if (!S_ISREG(st.st_mode)) return AppError::unsupported(path);
  return std::optional<SyncFileStat>{SyncFileStat{static_cast<std::uintmax_t>(st.st_size)}};
}

// sync_symlink_of rebuilds this text from the stored path and compares the two, so the wording in
// both functions must change together.
AppError sync_symlink_error(const fs::path& path) {
  AppError e = AppError::other(path_text(path) + " is a symlink and is not synced");
  e.path = path;
  return e;
}

// The code Other is shared with errors such as "is too large", so the full text must match as well
// before the path is taken for a link.
std::optional<fs::path> sync_symlink_of(const AppError& e) {
  if (e.code != ErrorCode::Other || e.path.empty()) return std::nullopt;
  if (e.a != path_text(e.path) + " is a symlink and is not synced") return std::nullopt;
  return fs::path(e.path);
}

// Only the folders above the file are tested: for "a/b/c" these are .ssh/a and .ssh/a/b, from the
// top down. The file itself is left to sync_file_stat.
Status sync_config_folders_check(const fs::path& ssh_dir, const fs::path& path) {
  fs::path dir = ssh_dir;
  for (const auto& part : path.lexically_relative(ssh_dir).parent_path()) {
    dir /= part;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
      // Nothing can lie below a missing folder, so the walk ends here without an error.
      if (errno == ENOENT) return {};
      return AppError::io(dir, errno);
    }
    if (S_ISLNK(st.st_mode)) return sync_symlink_error(dir);
    if (!S_ISDIR(st.st_mode)) return {};  // the file's own check reports it
  }
  return {};
}

// The stat refuses links and special files before anything is opened. The limit is handed to the
// reader as well, because the file can grow between the stat and the read.
Result<std::optional<std::string>> sync_file_read_limited(const fs::path& path, std::uintmax_t limit) {
  TV_TRY(auto st, sync_file_stat(path));
  if (!st) return std::optional<std::string>{};
  if (st->size > limit) return AppError::other(path_text(path) + " is too large");
  auto r = ssh_detail::read_regular_file(path, limit);
  using O = ssh_detail::FileRead::Outcome;
  switch (r.outcome) {
    case O::Missing: return std::optional<std::string>{};
    case O::TooLarge: return AppError::other(path_text(path) + " is too large");
    case O::Failed:
      // A zero os_error means the reader gave no system error, so its own text is reported under
      // EINVAL instead.
      if (r.os_error) return AppError::io(path, r.os_error);
      return AppError::io_own(path, EINVAL, r.error_text);
    case O::Ok: break;
  }
  if (!is_valid_utf8(r.bytes)) return AppError::io_own(path, EILSEQ, "not UTF-8 text");
  return std::optional<std::string>{std::move(r.bytes)};
}

// The name is checked before it becomes part of a path. It is then joined part by part: "a/b" adds
// "a", moves pos to 2, adds "b" and stops because no further slash is found.
Result<fs::path> sync_config_path(const fs::path& home, std::string_view name) {
  TV_CHECK(sync_item_name_check(SyncItemKind::SshConfig, name));
  fs::path p = home / ".ssh";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = name.find('/', pos);
    p /= std::string(name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return p;
}

// ---- home-relative config paths ----

namespace {

// The comparison is exact and the list is in lower case, so the keyword has to arrive in lower
// case.
bool is_path_keyword(std::string_view k) {
  static const char* const kKeywords[] = {"identityfile",         "certificatefile", "include",
                                          "userknownhostsfile",   "globalknownhostsfile",
                                          "identityagent",        "controlpath",     "revokedhostkeys"};
  for (const char* w : kKeywords) {
    if (k == w) return true;
  }
  return false;
}

// Advances i past Unicode white space.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t j = i;
    auto c = utf8_next(s, j);
    if (!c || !is_unicode_space(*c)) break;
    i = j;
  }
  return i;
}

}  // namespace

// A home of "/home/u/" gives "/home/u". A home of "/" ends up empty, which switches the rewrite
// off.
std::string sync_home_text(const fs::path& home) {
  std::string h = path_text(home);
  std::replace(h.begin(), h.end(), '\\', '/');
  while (!h.empty() && h.back() == '/') h.pop_back();
  return h;
}

// Copies the line piece by piece and changes nothing but the home prefix, so spacing, quotes and
// the line end survive. With home "/home/u", "IdentityFile /home/u/.ssh/k" becomes "IdentityFile
// ~/.ssh/k", while "/home/user/k" stays, because the prefix compared includes the slash. A line
// that does not split, or whose keyword takes no path, comes back as it was.
std::string ssh_config_line_home_relative(std::string_view line, std::string_view home) {
  auto d = ssh_config_line_split(line);
  if (!d || home.empty() || !is_path_keyword(d->keyword)) return std::string(line);
  // Assumes the keyword takes as many bytes in the raw line as in the split result. The two tests
  // below return the line untouched when that length would run past the end or stop inside a UTF-8
  // character, whose continuation bytes have the top bits 10.
  const std::size_t head_len = skip_space(line, 0) + d->keyword.size();
  if (head_len > line.size()) return std::string(line);
  if (head_len < line.size() && (static_cast<unsigned char>(line[head_len]) & 0xC0) == 0x80) return std::string(line);

  const std::string prefix = std::string(home) + "/";
  std::string out(line.substr(0, head_len));
  std::size_t i = head_len;
  // The separator: white space and at most one "=".
  std::size_t j = skip_space(line, i);
  if (j < line.size() && line[j] == '=') j = skip_space(line, j + 1);
  out.append(line.substr(i, j - i));
  i = j;
  // Each argument: only where its path starts is the home folder replaced, never inside.
  while (i < line.size()) {
    std::size_t start = i;
    // An opening quote is copied first so that the prefix is compared with the text behind it:
    // "/home/u/a b" in quotes becomes "~/a b" in quotes.
    if (line[start] == '"') {
      out.push_back('"');
      ++start;
    }
    std::string_view rest = line.substr(start);
    std::string head(rest.substr(0, std::min(rest.size(), prefix.size())));
    std::replace(head.begin(), head.end(), '\\', '/');
    // The raw text must hold the home prefix without quotes inside it and something after it.
    const bool rewrite = head == prefix && rest.size() > prefix.size() &&
                         rest.substr(0, prefix.size()).find('"') == std::string_view::npos &&
                         !is_unicode_space(static_cast<unsigned char>(rest[prefix.size()])) &&
                         rest[prefix.size()] != '"';
    std::size_t k = start;
    if (rewrite) {
      out += "~/";
      k = start + prefix.size();
    }
    // Copy up to the end of the argument (unquoted white space) and the white space after it.
    bool quoting = line[i] == '"';
    // An opening quote has already been copied and k stands behind it, which is why quoting starts
    // out true in that case. White space inside quotes does not end the argument, so a path with a
    // space is copied as one.
    while (k < line.size()) {
      std::size_t n = k;
      auto c = utf8_next(line, n);
      if (c && *c == U'"') quoting = !quoting;
      if (c && !quoting && is_unicode_space(*c)) break;
      out.append(line.substr(k, n - k));
      k = n;
    }
    const std::size_t after = skip_space(line, k);
    out.append(line.substr(k, after - k));
    i = after;
  }
  return out;
}

std::string ssh_config_home_relative(std::string_view text, std::string_view home) {
  if (home.empty()) return std::string(text);
  std::string out;
  // Enough for the whole result: a home that is not empty is at least as long as the "~" that
  // takes its place.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // The LF stays part of its line and is copied as trailing white space; a last line without one
    // ends at the end of the text.
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += ssh_config_line_home_relative(text.substr(pos, end - pos), home);
    pos = end;
  }
  return out;
}

Result<std::optional<LocalItem>> sync_local_ssh_config(const fs::path& home, std::string_view name) {
  TV_TRY(fs::path path, sync_config_path(home, name));
  TV_CHECK(sync_config_folders_check(home / ".ssh", path));
  TV_TRY(auto st, sync_file_stat(path));
  if (!st) return std::optional<LocalItem>{};
  TV_TRY(SshConfigText file, ssh_config_text_read(path));
  // NUL is valid UTF-8, so an encoding check alone would let it through.
  if (file.text.find('\0') != std::string::npos) return AppError::other(path_text(path) + " is not text");
  // The document, and with it the hash, holds the rewritten text. config_write_checked builds its
  // document with the same rewrite before it compares hashes.
  std::string text = ssh_config_home_relative(file.text, sync_home_text(home));
  Json data = Json::object();
  data["text"] = std::move(text);
  return std::optional<LocalItem>{local_item_new(SyncItemKind::SshConfig, std::string(name), std::move(data))};
}

// None means that there is no usable private half: a bad name, no private path, a file gone since
// the scan, or content in no known key format. An error while reading the private file is passed
// on.
Result<std::optional<LocalItem>> sync_local_ssh_key(const fs::path& ssh_dir, const SshKeyInfo& key) {
  if (!is_valid_key_name(key.name) || !key.private_path) return std::optional<LocalItem>{};
  TV_TRY(auto priv, sync_file_read_limited(ssh_dir / key.name, kPrivateKeyMaxBytes));
  if (!priv) return std::optional<LocalItem>{};
  std::string private_text = crlf_to_lf(*priv);
  if (!key_file_format(private_text)) return std::optional<LocalItem>{};
  Json pub = nullptr;
  // Deliberately not a TV_TRY: when the public half is missing, unreadable or blank, "public"
  // stays null and the private key still becomes an item.
  auto pub_read = sync_file_read_limited(ssh_dir / (key.name + ".pub"), kPublicKeyMaxBytes);
  if (pub_read && *pub_read) {
    std::string t = trim_unicode(**pub_read);
    if (!t.empty()) pub = std::move(t);
  }
  Json data = Json::object();
  // Unknown values become empty strings, so the document has the same five members for each key.
  data["algorithm"] = key.algorithm.value_or("");
  data["comment"] = key.comment.value_or("");
  data["fingerprint"] = key.fingerprint.value_or("");
  data["private"] = std::move(private_text);
  data["public"] = std::move(pub);
  return std::optional<LocalItem>{local_item_new(SyncItemKind::SshKey, key.name, std::move(data))};
}

// ---- known hosts ----

std::optional<std::string> known_hosts_next_line(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  // Advanced before any early return, so a skipped line is consumed too; otherwise the loop in
  // known_hosts_lines_read would never end. Without an LF the rest becomes empty and that loop
  // stops.
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!is_valid_utf8(line)) return std::nullopt;
  // Trimmed before the "#" test, so an indented comment is skipped as well.
  std::string t = trim_unicode(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  return t;
}

Result<std::vector<std::string>> known_hosts_lines_read(const fs::path& path) {
  TV_TRY(std::string bytes, known_hosts_file_read(path));
  std::vector<std::string> out;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (auto l = known_hosts_next_line(rest)) out.push_back(std::move(*l));
  }
  return out;
}

namespace {

// Joins the program's own file and the user's into one list, own lines first, keeping the first of
// equal lines: own [a, b] and user [b, c] give [a, b, c].
Result<std::optional<LocalItem>> known_hosts_read(const SyncFolders& folders, bool take_lock) {
  const fs::path own = folders.own_known_hosts();
  const fs::path user = user_known_hosts_path(folders.home);
  // std::mutex is not recursive, so it must not be locked here when the caller already holds it.
  std::unique_lock<std::mutex> lock(known_hosts_lock(), std::defer_lock);
  if (take_lock) lock.lock();
  TV_TRY(auto own_st, sync_file_stat(own));
  TV_TRY(auto user_st, sync_file_stat(user));
  // One existing file is enough for an item, even an empty one, which gives an empty list and not
  // none.
  if (!own_st && !user_st) return std::optional<LocalItem>{};
  TV_TRY(std::vector<std::string> lines, known_hosts_lines_read(own));
  // The lock guards the program's own file, so it is not kept while the user's is read. A lock
  // held by the caller is not owned here and stays held.
  if (lock.owns_lock()) lock.unlock();
  TV_TRY(std::vector<std::string> user_lines, known_hosts_lines_read(user));
  std::unordered_set<std::string> seen;
  Json arr = Json::array();
  for (auto* list : {&lines, &user_lines}) {
    for (auto& l : *list) {
      if (seen.insert(l).second) arr.push_back(std::move(l));
    }
  }
  Json data = Json::object();
  data["lines"] = std::move(arr);
  return std::optional<LocalItem>{local_item_new(SyncItemKind::KnownHosts, "known_hosts", std::move(data))};
}

Result<std::optional<LocalItem>> store_doc_read(const fs::path& app_data, SyncItemKind kind, bool take_lock) {
  fs::path file;
  switch (kind) {
    case SyncItemKind::HostMeta: file = hosts_meta_path(app_data); break;
    case SyncItemKind::AppSettings: file = terminal_settings_path(app_data); break;
    case SyncItemKind::Snippets: file = snippets_path(app_data); break;
    default: return AppError::other("not a store document: " + std::string(record_kind_text(kind)));
  }
  // Missing files are answered before a loader runs, and links are refused.
  TV_TRY(auto st, sync_file_stat(file));
  if (!st) return std::optional<LocalItem>{};
  Json data;
  switch (kind) {
    case SyncItemKind::HostMeta: {
      // The flag picks one of two loaders for each store; the one used without take_lock is also
      // what the writers in local_write.cpp call while they hold the store's lock.
      TV_TRY(HostsMeta doc, take_lock ? hosts_meta_load(app_data) : hosts_meta_read(app_data));
      data = hosts_meta_to_value(doc);
      break;
    }
    case SyncItemKind::AppSettings: {
      TV_TRY(TerminalSettings s,
             take_lock ? terminal_settings_read(app_data) : terminal_settings_read_unlocked(app_data));
      data = terminal_settings_to_value(s);
      break;
    }
    // Only Snippets arrives here, since the first switch has returned for the other kinds not
    // handled above.
    default: {
      TV_TRY(std::vector<Snippet> list, take_lock ? snippets_load(app_data) : snippets_read(app_data));
      data = snippets_to_value(list);
      break;
    }
  }
  return std::optional<LocalItem>{
      local_item_new(kind, std::string(record_fixed_name(kind)), std::move(data))};
}

Result<std::optional<LocalItem>> read_item(const SyncFolders& folders, SyncItemKind kind, std::string_view name,
                                           bool take_lock) {
  TV_CHECK(sync_item_name_check(kind, name));
  switch (kind) {
    case SyncItemKind::SshConfig: return sync_local_ssh_config(folders.home, name);
    case SyncItemKind::KnownHosts: return known_hosts_read(folders, take_lock);
    case SyncItemKind::SshKey: {
      const fs::path dir = folders.ssh_dir();
      const fs::path p = dir / std::string(name);
      TV_TRY(auto st, sync_file_stat(p));
      if (!st) return std::optional<LocalItem>{};
      // Algorithm, comment and fingerprint come from the scan's entry, so the folder is scanned
      // even for a single key.
      const auto keys = ssh_keys_scan(dir);
      auto it = std::find_if(keys.begin(), keys.end(),
                             [&](const SshKeyInfo& k) { return k.name == name && k.private_path.has_value(); });
      // A file has this name but is not listed as a private key. Answering none would claim that
      // the name is free.
      if (it == keys.end()) return AppError::already_exists(p);
      TV_TRY(auto item, sync_local_ssh_key(dir, *it));
      if (!item) return AppError::already_exists(p);
      return item;
    }
    default: return store_doc_read(folders.appData, kind, take_lock);
  }
}

}  // namespace

Result<std::optional<LocalItem>> sync_local_known_hosts(const SyncFolders& folders) {
  return known_hosts_read(folders, true);
}

Result<std::optional<LocalItem>> sync_local_store_doc(const fs::path& app_data, SyncItemKind kind) {
  return store_doc_read(app_data, kind, true);
}

Result<std::optional<LocalItem>> sync_local_read(const SyncFolders& folders, SyncItemKind kind, std::string_view name) {
  return read_item(folders, kind, name, true);
}

// The flag matters only for known_hosts and the store documents; for config files and keys this
// does the same as sync_local_read.
Result<std::optional<LocalItem>> sync_local_read_locked(const SyncFolders& folders, SyncItemKind kind,
                                                        std::string_view name) {
  return read_item(folders, kind, name, false);
}

}  // namespace tv
