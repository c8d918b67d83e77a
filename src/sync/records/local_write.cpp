/*
 * Puts a sync item's document onto this computer, or removes a config file or key pair from it.
 * sync_local_write is the checked way in: it validates the record, reads the local version again,
 * compares its hash with the one the caller expects, and only then writes; for all kinds but keys
 * this happens under one hold of that kind's lock. Existing config and key files are backed up
 * before they are replaced or deleted. Config, key and known_hosts writes are noted in OwnWrites
 * with the exact text written. The state records made here keep the hash that later comparisons
 * start from.
 */
#include "sync/records/local_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <unordered_set>

#include "app/files.hpp"
#include "app/text.hpp"
#include "ssh/config/config.hpp"
#include "ssh/config/edit.hpp"
#include "ssh/keys/generate.hpp"
#include "ssh/known_hosts/files.hpp"
#include "stores/hosts_meta.hpp"
#include "stores/hosts_meta_validate.hpp"
#include "stores/locks.hpp"
#include "stores/snippets.hpp"
#include "stores/terminal_settings.hpp"
#include "stores/validators.hpp"
#include "sync/merge/json_merge.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/records/documents.hpp"

namespace tv {

namespace fs = std::filesystem;

// Underscores are escaped because "/" becomes one: "a/b" gives "include-a_b-" and "a_b" gives
// "include-a%5Fb-", so the backups of the two files stay apart.
std::string sync_backup_prefix(bool is_key, std::string_view name) {
  if (is_key) return "key-" + std::string(name) + "-";
  if (name == "config") return "config-";
  std::string out = "include-";
  for (char c : name) {
    if (c == '_') {
      out += "%5F";
    } else if (c == '/') {
      out += '_';
    } else {
      out += c;
    }
  }
  out += '-';
  return out;
}

// Trimming and then adding one LF makes the file end in exactly one line end. Blank text gives
// none, on which ssh_key_pair_replace removes an old public file.
std::optional<std::string> key_public_text(const Json& data) {
  std::string t = trim_unicode(json_str_field(data, "public"));
  if (t.empty()) return std::nullopt;
  t += '\n';
  return t;
}

Status set_private_mode(const fs::path& path) { return set_mode(path, 0600); }

Record state_record_new(SyncItemKind kind, std::string_view name, std::int64_t revision, const Json& data) {
  Record r;
  r.kind = std::string(record_kind_text(kind));
  r.name = std::string(name);
  r.revision = revision;
  r.baseHash = record_base_hash(kind, data);
  // A key's document contains the private key text, so its record carries the hash alone and no
  // base.
  if (kind != SyncItemKind::SshKey) r.base = data;
  return r;
}

// Settings can read back from the store in a form that differs from the applied document without
// differing in meaning. The record is then made from the local form, so that its hash matches the
// next local read. If the local copy is missing, unreadable or really different, the applied
// document is recorded and the difference remains visible. Call this without the settings lock
// held, because sync_local_read takes it.
Record state_record_for_applied(const SyncFolders& folders, SyncItemKind kind, std::string_view name,
                                std::int64_t revision, const Json& data) {
  if (kind != SyncItemKind::AppSettings) return state_record_new(kind, name, revision, data);
  auto local = sync_local_read(folders, kind, name);
  if (!local || !*local || (*local)->hash == record_base_hash(kind, data)) {
    return state_record_new(kind, name, revision, data);
  }
  if (app_settings_same(kind, (*local)->data, data)) return state_record_new(kind, name, revision, (*local)->data);
  return state_record_new(kind, name, revision, data);
}

namespace {

// Expects text with bare LF, since an existing CRLF would turn into CR CR LF; both callers run
// crlf_to_lf first.
std::string lf_to_crlf(std::string_view text) {
  std::string out;
  // The extra sixteenth covers the added CRs as long as lines average 16 bytes or more: 1600 bytes
  // in 100 lines need 100 more.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// ~/.ssh and the folders between it and the file, from the top, each private when made here.
// A linked folder is not written through.
Status ensure_config_dirs(const fs::path& ssh_dir, const fs::path& path) {
  TV_CHECK(ensure_private_dir(ssh_dir));
  fs::path dir = ssh_dir;
  for (const auto& part : path.lexically_relative(ssh_dir).parent_path()) {
    dir /= part;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return sync_symlink_error(dir);
      // The read-side check lets this pass for the file's own check to report, but here a file is
      // to be created below, so it is an error.
      if (!S_ISDIR(st.st_mode)) return AppError::not_a_directory(dir);
      // A folder that already exists keeps the mode it has.
      continue;
    }
    if (errno != ENOENT) return AppError::io(dir, errno);
    TV_CHECK(ensure_private_dir(dir));
  }
  return {};
}

// The caller holds ssh_config_lock(). The current file is read for its existence and its line-end
// style, not for a version check.
Status config_write_unlocked(const fs::path& home, std::string_view name, const Json& data, OwnWrites& own) {
  TV_TRY(fs::path path, sync_config_path(home, name));
  const fs::path ssh_dir = home / ".ssh";
  TV_CHECK(ensure_config_dirs(ssh_dir, path));
  TV_TRY(SshConfigText current, ssh_config_text_read(path));
  // Comes before the write, and a failed backup stops it, so the old text is never replaced
  // without a copy.
  if (current.exists) TV_CHECK(backup_copy(path, ssh_dir, sync_backup_prefix(false, name)));
  std::string text = crlf_to_lf(json_str_field(data, "text"));
  // The document holds LF text; a file that used CRLF gets CRLF back, and a new file gets LF.
  if (current.exists && current.crlf) text = lf_to_crlf(text);
  TV_CHECK(write_file_atomic(path, text, 0600));
  sync_note_own_write(own, path, text);
  return {};
}

std::string lines_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  return text;
}

// The caller holds known_hosts_lock(); the own-write entry is set after the lock is released.
Result<std::string> known_hosts_write_unlocked(const SyncFolders& folders, const Json& data) {
  // The user's file is only read here; the result goes to the program's own file.
  const auto incoming = record_lines(data);
  const std::unordered_set<std::string> wanted(incoming.begin(), incoming.end());
  TV_TRY(auto own_lines, known_hosts_lines_read(folders.own_known_hosts()));
  TV_TRY(auto user_lines, known_hosts_lines_read(user_known_hosts_path(folders.home)));
  const std::unordered_set<std::string> in_user(user_lines.begin(), user_lines.end());
  // Makes each line appear once and keeps the second loop from adding again what the first one
  // kept. With own [a, b], user [c] and incoming [b, c, d], the first loop keeps b and drops a;
  // the second skips b as taken and c as present in the user's file, and adds d. The result is [b,
  // d], with kept lines in their old order.
  std::unordered_set<std::string> taken;
  std::vector<std::string> result;
  for (const auto& l : own_lines) {
    if (wanted.count(l) && taken.insert(l).second) result.push_back(l);
  }
  for (const auto& l : incoming) {
    if (!in_user.count(l) && taken.insert(l).second) result.push_back(l);
  }
  std::string text = lines_text(result);
  TV_CHECK(ensure_private_dir(folders.appData));
  TV_CHECK(write_file_atomic(folders.own_known_hosts(), text, 0600));
  return text;
}

// The caller holds the store's lock. The whole document is checked before anything is written, so
// one bad entry refuses it all and the stored file stays as it was.
Status hosts_meta_write_unlocked(const fs::path& app_data, const Json& data) {
  auto doc = hosts_meta_from_value(data);
  if (!doc) return invalid_name_error("host_meta: bad document");
  // Groups come first because each host is validated against the groups that passed.
  TV_TRY(std::vector<HostGroup> groups, host_groups_validate(doc->groups));
  if (doc->hosts.size() > kMaxHosts) return invalid_name_error("hosts: too many entries");
  HostsMeta out;
  out.groups = groups;
  out.updatedAt = doc->updatedAt;
  for (auto& [alias, meta] : doc->hosts) {
    if (!is_valid_host_alias(alias)) return invalid_name_error("host alias");
    TV_TRY(HostMeta valid, host_meta_validate(meta, groups));
    // A host whose data equals the defaults carries no information and is left out, though its
    // alias and values still had to pass validation.
    if (host_meta_differs(valid, HostMeta{})) out.hosts[alias] = std::move(valid);
  }
  // Read only for its error: if the current store cannot be read, the write stops here and does
  // not replace it.
  TV_CHECK(hosts_meta_read(app_data));
  return hosts_meta_write(hosts_meta_path(app_data), out);
}

Status terminal_settings_write_locked(const fs::path& app_data, const Json& data) {
  TV_TRY(TerminalSettings current, terminal_settings_read_unlocked(app_data));
  // The incoming document is laid over the current settings, and the combined result is what gets
  // parsed and validated.
  const Json merged = json_overlay(terminal_settings_to_value(current), data);
  auto settings = terminal_settings_from_value(merged);
  if (!settings) return invalid_name_error("app_settings: bad document");
  // Kept aside and put back after validation, so the stored time is the document's own, whatever
  // the validator returns. Snippets are treated the same way below.
  const std::int64_t updated_at = settings->updatedAt;
  TV_TRY(TerminalSettings valid, terminal_settings_validate(*settings));
  valid.updatedAt = updated_at;
  return terminal_settings_write_unlocked(app_data, valid);
}

Status snippets_write_unlocked(const fs::path& app_data, const Json& data) {
  TV_TRY(std::vector<Snippet> list, snippets_from_value(data));
  if (list.size() > kMaxSnippets) return invalid_name_error("snippets: at most 1000");
  std::set<std::string> ids;
  std::vector<Snippet> out;
  out.reserve(list.size());
  for (auto& s : list) {
    std::string id = trim_unicode(s.id);
    // Ids are compared after trimming, so " a" and "a" count as duplicates. One bad or repeated id
    // refuses the whole list.
    if (id.empty() || !is_valid_store_id(id) || !ids.insert(id).second) return invalid_name_error("snippet id");
    // Has to be read before s is moved into the validator.
    const std::int64_t updated_at = s.updatedAt;
    TV_TRY(Snippet valid, snippet_validate(std::move(s), id));
    valid.updatedAt = updated_at;
    out.push_back(std::move(valid));
  }
  // As with the hosts store, an error reading the current file stops the write before it is
  // replaced.
  TV_CHECK(snippets_read(app_data));
  return snippets_write(snippets_path(app_data), out);
}

// The store's writer for a caller that holds the store's lock.
Status store_doc_write_unlocked(const fs::path& app_data, SyncItemKind kind, const Json& data) {
  switch (kind) {
    case SyncItemKind::HostMeta: return hosts_meta_write_unlocked(app_data, data);
    case SyncItemKind::AppSettings: return terminal_settings_write_locked(app_data, data);
    case SyncItemKind::Snippets: return snippets_write_unlocked(app_data, data);
    default: return AppError::other("not a store document: " + std::string(record_kind_text(kind)));
  }
}

// Null for the kinds that have no store; a caller must test for it unless it has ruled those kinds
// out.
std::mutex* store_lock(SyncItemKind kind) {
  switch (kind) {
    case SyncItemKind::HostMeta: return &hosts_meta_lock();
    case SyncItemKind::AppSettings: return &terminal_settings_lock();
    case SyncItemKind::Snippets: return &snippets_lock();
    default: return nullptr;
  }
}

// The expected hash is that of the version the caller last saw, none meaning that it saw no file.
// The three clauses catch a file that vanished, one that appeared and one that changed; none on
// both sides is no conflict.
Status conflict_test(const std::optional<LocalItem>& local, const std::optional<std::string>& expected,
                     std::string_view name) {
  const bool differs = (!local && expected) || (local && !expected) || (local && expected && local->hash != *expected);
  if (differs) return AppError::text(ErrorCode::Conflict, std::string(name));
  return {};
}

}  // namespace

// Other editors save config files without our lock: the version checked is the bytes read here,
// the backup is made of those bytes, and the file is replaced only while it still holds them.
Status config_write_checked(const fs::path& home, std::string_view name, const Json& data,
                            const std::optional<std::string>& expected_hash, OwnWrites& own) {
  TV_TRY(fs::path path, sync_config_path(home, name));
  const fs::path ssh_dir = home / ".ssh";
  // The raw bytes are kept, because the backup and the final unchanged test need them exactly as
  // read, before line ends are normalized.
  TV_TRY(MaybeFile current, read_file_if_exists(path));
  std::optional<LocalItem> local;
  if (current.exists) {
    if (current.bytes.find('\0') != std::string::npos) return AppError::other(path_text(path) + " is not text");
    Json doc = Json::object();
    // Must give the same document as sync_local_ssh_config, or the hash would differ from the
    // expected one for an unchanged file.
    doc["text"] = ssh_config_home_relative(normalize_line_endings(current.bytes), sync_home_text(home));
    local = local_item_new(SyncItemKind::SshConfig, std::string(name), std::move(doc));
  }
  TV_CHECK(conflict_test(local, expected_hash, name));
  // Comes after the conflict test, so a refused write creates no folders.
  TV_CHECK(ensure_config_dirs(ssh_dir, path));
  const std::string prefix = sync_backup_prefix(false, name);
  if (current.exists) TV_CHECK(backup_bytes(current.bytes, ssh_dir, prefix));
  std::string text = crlf_to_lf(json_str_field(data, "text"));
  // A single CRLF in the old file is enough for the whole new text to be written with CRLF.
  if (current.exists && current.bytes.find("\r\n") != std::string::npos) text = lf_to_crlf(text);
  // Backs up a file given by its path, under the same prefix as the backup made from the bytes
  // above.
  auto keep = [&](const fs::path& taken) -> Status {
    TV_CHECK(backup_copy(taken, ssh_dir, prefix));
    return {};
  };
  // The expected content is passed as none when the file was missing at the read above.
  TV_CHECK(replace_file_if_unchanged(path, current.exists ? std::optional<std::string>(current.bytes) : std::nullopt,
                                     text, 0600, keep));
  sync_note_own_write(own, path, text);
  return {};
}

Status sync_config_write(const fs::path& home, std::string_view name, const Json& data, OwnWrites& own) {
  std::lock_guard lock(ssh_config_lock());
  return config_write_unlocked(home, name, data, own);
}

// The text is declared outside the block so that it outlives the lock, and an early return inside
// releases the lock through the guard.
Status sync_known_hosts_write(const SyncFolders& folders, const Json& data, OwnWrites& own) {
  std::string text;
  {
    std::lock_guard lock(known_hosts_lock());
    TV_TRY(std::string written, known_hosts_write_unlocked(folders, data));
    text = std::move(written);
  }
  sync_note_own_write(own, folders.own_known_hosts(), text);
  return {};
}

Status sync_store_doc_write(const fs::path& app_data, SyncItemKind kind, const Json& data) {
  std::mutex* m = store_lock(kind);
  // A kind without a store has no lock; store_doc_write_unlocked then answers with its error.
  if (!m) return store_doc_write_unlocked(app_data, kind, data);
  std::lock_guard lock(*m);
  return store_doc_write_unlocked(app_data, kind, data);
}

// Creates a pair and never replaces one: the tests for both names come before the first write, so
// a refusal leaves the folder as it was.
Result<fs::path> ssh_key_pair_write(const fs::path& ssh_dir, std::string_view name, const Json& data, OwnWrites& own) {
  TV_CHECK(is_valid_key_name(name));
  const fs::path priv_path = ssh_dir / std::string(name);
  const fs::path pub_path = ssh_dir / (std::string(name) + ".pub");
  const std::string priv_text = json_str_field(data, "private");
  const auto pub_text = key_public_text(data);
  struct stat st {};
  // lstat also finds a link that points nowhere, so such a name counts as taken.
  if (::lstat(priv_path.c_str(), &st) == 0) return AppError::already_exists(priv_path);
  bool write_pub = false;
  if (pub_text) {
    if (::lstat(pub_path.c_str(), &st) == 0) {
      auto existing = read_file(pub_path);
      // An existing public file is accepted and left alone if it holds the same text apart from
      // outer white space; one that differs or cannot be read blocks the pair.
      if (!existing || trim_unicode(*existing) != trim_unicode(*pub_text)) return AppError::already_exists(pub_path);
    } else {
      write_pub = true;
    }
  }
  TV_CHECK(ensure_private_dir(ssh_dir));
  TV_CHECK(write_new_file(priv_path, priv_text, 0600));
  TV_CHECK(set_private_mode(priv_path));
  sync_note_own_write(own, priv_path, priv_text);
  if (write_pub) {
    // If the public half cannot be created, the private one just written is removed again, so that
    // no half pair stays behind.
    if (auto w = write_new_file(pub_path, *pub_text, 0644); !w) {
      ::unlink(priv_path.c_str());
      return std::move(w).error();
    }
    sync_note_own_write(own, pub_path, *pub_text);
  }
  return priv_path;
}

// Both halves are backed up before either is written, so a failed backup leaves the old pair in
// place. The private half is then written first.
Status ssh_key_pair_replace(const fs::path& home, std::string_view name, const Json& data, OwnWrites& own) {
  TV_CHECK(is_valid_key_name(name));
  const fs::path ssh_dir = home / ".ssh";
  const fs::path priv_path = ssh_dir / std::string(name);
  const fs::path pub_path = ssh_dir / (std::string(name) + ".pub");
  TV_CHECK(backup_copy(priv_path, ssh_dir, sync_backup_prefix(true, name)));
  // Also refuses a link or special file at the public path while nothing has been changed yet.
  TV_TRY(auto pub_st, sync_file_stat(pub_path));
  if (pub_st) TV_CHECK(backup_copy(pub_path, ssh_dir, "key-" + std::string(name) + ".pub-"));
  const std::string priv_text = json_str_field(data, "private");
  TV_CHECK(write_file_atomic(priv_path, priv_text, 0600));
  TV_CHECK(set_private_mode(priv_path));
  sync_note_own_write(own, priv_path, priv_text);
  if (auto pub_text = key_public_text(data)) {
    // The public half is meant to be readable by others, hence 0644, whereas the private half gets
    // 0600.
    TV_CHECK(write_file_atomic(pub_path, *pub_text, 0644));
    sync_note_own_write(own, pub_path, *pub_text);
  } else if (pub_st) {
    // The old public half belongs to the old key: left beside the new one it would name a key
    // that is no longer there. Its backup was taken above.
    if (::unlink(pub_path.c_str()) != 0 && errno != ENOENT) return AppError::io(pub_path, errno);
  }
  return {};
}

// The order is validate, lock, compare, write. An expected hash of none asks for creation, since
// the conflict test then passes only if no local copy exists.
Status sync_local_write(const SyncFolders& folders, SyncItemKind kind, std::string_view name, const Json& data,
                        const std::optional<std::string>& expected_hash, bool key_replace_allowed, OwnWrites& own) {
  TV_CHECK(sync_record_validate(kind, name, data));
  switch (kind) {
    case SyncItemKind::SshConfig: {
      // Held until the write has returned, so other holders of this lock cannot change the file
      // between check and write.
      std::lock_guard lock(ssh_config_lock());
      return config_write_checked(folders.home, name, data, expected_hash, own);
    }
    case SyncItemKind::SshKey: {
      TV_TRY(auto local, sync_local_read(folders, kind, name));
      TV_CHECK(conflict_test(local, expected_hash, name));
      if (!local) {
        TV_TRY([[maybe_unused]] fs::path written, ssh_key_pair_write(folders.ssh_dir(), name, data, own));
        return {};
      }
      // A matching hash is not enough to replace a key; the caller must also have allowed it,
      // otherwise the answer is the same Conflict.
      if (!key_replace_allowed) return AppError::text(ErrorCode::Conflict, std::string(name));
      return ssh_key_pair_replace(folders.home, name, data, own);
    }
    case SyncItemKind::KnownHosts: {
      std::string text;
      {
        std::lock_guard lock(known_hosts_lock());
        // The locked reader is needed because this thread already holds the mutex, which it must
        // not lock twice.
        TV_TRY(auto local, sync_local_read_locked(folders, kind, name));
        TV_CHECK(conflict_test(local, expected_hash, name));
        TV_TRY(std::string written, known_hosts_write_unlocked(folders, data));
        text = std::move(written);
      }
      sync_note_own_write(own, folders.own_known_hosts(), text);
      return {};
    }
    default: {
      // Only the three store kinds arrive here, and store_lock has a mutex for each, so the
      // pointer is not null.
      std::lock_guard lock(*store_lock(kind));
      TV_TRY(auto local, sync_local_read_locked(folders, kind, name));
      TV_CHECK(conflict_test(local, expected_hash, name));
      return store_doc_write_unlocked(folders.appData, kind, data);
    }
  }
}

// Removes only files that belong to a single item: an included config file or the two halves of a
// key. The main "config" and the remaining kinds are refused before anything is touched.
Status sync_local_delete(const fs::path& home, SyncItemKind kind, std::string_view name) {
  const fs::path ssh_dir = home / ".ssh";
  auto not_here = [&] {
    return AppError::text(ErrorCode::NotSupported, "deleting " + std::string(record_kind_text(kind)) + " from this PC");
  };
  std::vector<std::pair<fs::path, std::string>> files;  // path, backup prefix
  // Declared ahead of the switch so that, once the config case locks it, it stays held through the
  // backup and removal below. Keys go through without it.
  std::unique_lock<std::mutex> lock(ssh_config_lock(), std::defer_lock);
  switch (kind) {
    case SyncItemKind::SshConfig: {
      if (name == "config") return not_here();
      TV_TRY(fs::path p, sync_config_path(home, name));
      files.emplace_back(p, sync_backup_prefix(false, name));
      lock.lock();
      break;
    }
    case SyncItemKind::SshKey:
      TV_CHECK(is_valid_key_name(name));
      files.emplace_back(ssh_dir / std::string(name), sync_backup_prefix(true, name));
      files.emplace_back(ssh_dir / (std::string(name) + ".pub"), "key-" + std::string(name) + ".pub-");
      break;
    default: return not_here();
  }
  for (const auto& [path, prefix] : files) {
    TV_TRY(auto st, sync_file_stat(path));
    // A missing file is skipped, so a key without a public half can be deleted and repeating a
    // deletion succeeds.
    if (!st) continue;
    // A failed backup returns before the unlink, so that file stays where it is.
    TV_CHECK(backup_copy(path, ssh_dir, prefix));
    // ENOENT means that the file went away after the stat, which is the wanted result and no
    // error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return AppError::io(path, errno);
  }
  return {};
}

}  // namespace tv
