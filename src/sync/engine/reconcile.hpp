#pragma once
// Reconciliation: every item seen from the local files, the remote mirror and the last agreed
// version in state.json, and one decision per item of what is to happen and what the user is
// told.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "sync/engine/engine.hpp"
#include "sync/merge/sync_merge.hpp"
#include "sync/records/local_read.hpp"
#include "sync/records/local_write.hpp"
#include "sync/engine/mirror.hpp"
#include "vault/item.hpp"

namespace tv {

enum class DecisionCode : std::uint8_t { Report, Adopt, Apply, Upload, Merge, Forget };

struct OpenedItem {
  std::int64_t revision = 0;
  std::optional<SyncItemKind> kind;    // none: deleted
  std::optional<Plaintext> plaintext;  // none: deleted
  std::string hash;                    // empty: deleted
  bool live() const { return plaintext.has_value(); }
};

struct OpenedItems {
  std::vector<std::string> problems;
  std::map<std::string, OpenedItem> items;
  std::set<std::string> unusable;
};

using LocalKey = std::pair<SyncItemKind, std::string>;
struct LocalItems {
  std::vector<std::string> problems;
  std::map<LocalKey, LocalItem> items;
  // Items whose local copy is there but not read (a link, a file that does not read): listed as
  // not synced, and nothing is decided about them.
  std::map<LocalKey, AppError> unreadable;
  // Config files the Include directives name beyond kSyncIncludeMaxFiles: not items.
  std::size_t include_left_out = 0;
};

struct SyncDecision {
  std::string itemId;
  SyncItemKind kind = SyncItemKind::SshConfig;
  std::string name;
  std::optional<std::string> localHash;
  std::optional<std::int64_t> updatedAt;
  std::optional<std::string> deviceName;
  std::optional<SyncItemReason> reason;  // a NotSynced report
  SyncPolicy policy = SyncPolicy::Sync;
  DecisionCode code = DecisionCode::Report;
  SyncItemStatus status = SyncItemStatus::Synced;  // for Report
  std::int64_t revision = 0;
  Json data;
  Json remote;  // Merge: the service's document the merge was made against
};

// Config files beyond this many (read through Include in all) are not synced; the sync log
// names them. Far above the editor's cap: OpenSSH reads every file an Include names.
inline constexpr std::size_t kSyncIncludeMaxFiles = 4096;

Result<OpenedItems> mirror_open_items(const ItemKeys& keys, const Mirror& mirror);
// The same for a mirror that has moved on since `before` was opened from it: entries whose
// revision and deletion are unchanged are kept, the others opened.
Result<OpenedItems> mirror_open_items_again(const ItemKeys& keys, const Mirror& mirror, OpenedItems before);
LocalItems sync_local_items(const std::filesystem::path& home, const std::filesystem::path& app_data);
// Config items only the vault holds whose file would be reached through a linked folder: they
// are not synced like the local ones behind a link (which sync_local_items finds), instead of
// being written through the link.
void sync_local_links(LocalItems& local, const std::filesystem::path& home, const OpenedItems& opened);
// The local items as sync_local_items would read them now, given what it read before and the
// items written since: only those are read again (and the config files' Include list, when a
// config file was written). Problems are not repeated.
LocalItems sync_local_items_after_writes(const std::filesystem::path& home, const std::filesystem::path& app_data,
                                         LocalItems before, const std::set<LocalKey>& written);
// One item as sync_local_items reads it, for an item it listed: a config file is taken to be
// still named by the Include lines.
LocalItems sync_local_item_listed(const std::filesystem::path& home, const std::filesystem::path& app_data,
                                  SyncItemKind kind, const std::string& name);
std::vector<SyncDecision> sync_reconcile(const ItemKeys& keys, const LocalItems& local, const OpenedItems& opened,
                                         const StateFile& state);

// Uploads whose answer never came (state.pending): where the service now holds exactly what was
// sent, that revision becomes the item's record, as if the answer had come. Every pending upload
// is settled by this (the mirror has just been brought up to date).
void sync_adopt_sent(StateFile& state, const OpenedItems& opened);

// Local writes a pass journaled before making them and never saw through (state.writes): where
// the local file holds what was to be written — or, edited since, still holds every change that
// write's record made to the item's record — that record becomes the item's base, as if the pass
// had gone on. Every noted write is settled by this.
void sync_adopt_written(StateFile& state, const LocalItems& local);

// The status a decision shows (a conflict id aside).
SyncItemStatus sync_decision_status(const SyncDecision& d);

}  // namespace tv
