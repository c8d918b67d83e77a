#pragma once
// Writing one record into the user's files (refused when the local file is no longer the version
// the caller decided on), deleting an item's local copy with backups, and the state.json record
// kept after a write. Every file written is remembered in OwnWrites, so its change event starts
// no pass; every file under ~/.ssh that is replaced or removed is first copied to
// ~/.ssh/.ovd-backup.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/result.hpp"
#include "sync/records/kinds.hpp"
#include "sync/records/local_read.hpp"
#include "sync/state/own_writes.hpp"
#include "sync/state/state_file.hpp"

namespace tv {

// Writes `data` as the local copy of (kind, name). `expected_hash` is the LocalItem hash the
// caller based its decision on, or none when it saw no local copy; a local copy that differs
// (appeared, vanished or changed) is kind `conflict` and nothing is written. The check and the
// write happen under the item's lock (the config lock shared with the config editor, the
// known_hosts lock, the store's lock), so a writer of the program cannot slip in between.
// `key_replace_allowed`: an existing key pair may be replaced (after backups) rather than being
// a conflict.
Status sync_local_write(const SyncFolders& folders, SyncItemKind kind, std::string_view name, const Json& data,
                        const std::optional<std::string>& expected_hash, bool key_replace_allowed, OwnWrites& own);

// Removes the local copy of a config include or a key pair (backups first). "config", known
// hosts and the store documents are kind notSupported.
Status sync_local_delete(const std::filesystem::path& home, SyncItemKind kind, std::string_view name);

// The state.json record of a document: its hash, and the document itself as base (none for key
// pairs).
Record state_record_new(SyncItemKind kind, std::string_view name, std::int64_t revision, const Json& data);
// The record after a successful sync_local_write of `data`; for terminal settings the file's own
// form is kept when it says the same, so the next pass sees no local change.
Record state_record_for_applied(const SyncFolders& folders, SyncItemKind kind, std::string_view name,
                                std::int64_t revision, const Json& data);

// The kind writers. They check nothing about the current local version; sync_local_write does.
// A new key pair never replaces anything: an existing private file, or a public file with
// another key, is kind alreadyExists. Answers the private key's path.
Result<std::filesystem::path> ssh_key_pair_write(const std::filesystem::path& ssh_dir, std::string_view name,
                                                 const Json& data, OwnWrites& own);
Status ssh_key_pair_replace(const std::filesystem::path& home, std::string_view name, const Json& data,
                            OwnWrites& own);
// Takes the config lock.
Status sync_config_write(const std::filesystem::path& home, std::string_view name, const Json& data, OwnWrites& own);
// Takes the known_hosts lock. Only the program's own file is written: lines the record no longer
// has leave it, and lines ~/.ssh/known_hosts already holds are not copied into it.
Status sync_known_hosts_write(const SyncFolders& folders, const Json& data, OwnWrites& own);
// Takes the store's lock; the stores' own rules apply, and incoming "updatedAt" values survive.
Status sync_store_doc_write(const std::filesystem::path& app_data, SyncItemKind kind, const Json& data);

// The backup name prefix of a file: "key-{name}-" for a private key, "config-" for "config",
// "include-{name}-" for another config file with "/" written as "_" (and a literal "_" as "%5F",
// so two config names never share a prefix).
std::string sync_backup_prefix(bool is_key, std::string_view name);
// The trimmed "public" text plus one LF; none when empty.
std::optional<std::string> key_public_text(const Json& data);
Status set_private_mode(const std::filesystem::path& path);

}  // namespace tv
