#pragma once
// The local side of a record: finding the file or files behind an item on this computer and
// building its data document, or telling that the item has no local copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "ssh/keys/list.hpp"
#include "sync/records/kinds.hpp"

namespace tv {

// The engine's two folders: the home folder (its .ssh folder is the ssh folder) and the
// application data folder.
struct SyncFolders {
  std::filesystem::path home;
  std::filesystem::path appData;
  std::filesystem::path ssh_dir() const { return home / ".ssh"; }
  std::filesystem::path own_known_hosts() const { return appData / "known_hosts"; }
};

// The local version of one item.
struct LocalItem {
  SyncItemKind kind = SyncItemKind::SshConfig;
  std::string name;
  Json data;         // members in ascending key order
  std::string hash;  // record_base_hash(kind, data)
};
LocalItem local_item_new(SyncItemKind kind, std::string name, Json data);

// A LocalItem, none (no local copy) or an error. Reads nothing it does not need and leaves no
// trace; the store files and the program's own known_hosts are read under their locks.
Result<std::optional<LocalItem>> sync_local_read(const SyncFolders& folders, SyncItemKind kind, std::string_view name);

// The per-kind readers. `sync_local_ssh_key` takes one key of `ssh_keys_scan`.
Result<std::optional<LocalItem>> sync_local_ssh_config(const std::filesystem::path& home, std::string_view name);
Result<std::optional<LocalItem>> sync_local_ssh_key(const std::filesystem::path& ssh_dir, const SshKeyInfo& key);
Result<std::optional<LocalItem>> sync_local_known_hosts(const SyncFolders& folders);
Result<std::optional<LocalItem>> sync_local_store_doc(const std::filesystem::path& app_data, SyncItemKind kind);

// The same readers for a writer that already holds the item's lock (known_hosts, a store file),
// so that its check of the current version and its write happen under one hold.
Result<std::optional<LocalItem>> sync_local_read_locked(const SyncFolders& folders, SyncItemKind kind,
                                                        std::string_view name);

struct SyncFileStat {
  std::uintmax_t size = 0;
};
// The path itself (a link is not followed): none when missing; a link is kind `other`
// "{} is a symlink and is not synced"; anything but a regular file is `unsupported`.
Result<std::optional<SyncFileStat>> sync_file_stat(const std::filesystem::path& path);
// Kind `other` "{} is a symlink and is not synced" for `path`, which it also carries.
AppError sync_symlink_error(const std::filesystem::path& path);
// The link the error names, when it is that error.
std::optional<std::filesystem::path> sync_symlink_of(const AppError& e);
// Nothing is read or written through a link: every folder between the ssh folder and a config
// file must be a real folder (or missing), so the file's real path is the one its name gives.
// A linked ~/.ssh itself is followed: it is the one place all these names start from.
Status sync_config_folders_check(const std::filesystem::path& ssh_dir, const std::filesystem::path& path);
// A regular file's UTF-8 text within `limit` bytes (above: `other` "{} is too large"); none when
// missing.
Result<std::optional<std::string>> sync_file_read_limited(const std::filesystem::path& path, std::uintmax_t limit);

// <home>/.ssh joined with the name's parts, after the config name check.
Result<std::filesystem::path> sync_config_path(const std::filesystem::path& home, std::string_view name);

// The lines of a known_hosts file as sync sees them: CR dropped, invalid UTF-8, blank and
// comment lines skipped, each line trimmed. A missing file has none.
Result<std::vector<std::string>> known_hosts_lines_read(const std::filesystem::path& path);
// Cuts the next line off `rest` (up to LF) and answers it cleaned as above, or none when the line
// is to be skipped; `rest` advances past the LF.
std::optional<std::string> known_hosts_next_line(std::string_view& rest);

// Path arguments of path-taking keywords that start with the home folder become "~/...", so one
// config reads the same on devices with different home folders. `home_text` has "/" separators
// and no trailing "/"; an empty one changes nothing.
std::string ssh_config_home_relative(std::string_view text, std::string_view home_text);
std::string ssh_config_line_home_relative(std::string_view line, std::string_view home_text);
// The home folder as the rewrite compares it.
std::string sync_home_text(const std::filesystem::path& home);

}  // namespace tv
