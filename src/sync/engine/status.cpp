// The status snapshot and its item list.
#include <algorithm>

#include "app/hash.hpp"
#include "app/settings.hpp"
#include "app/uuid.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/mirror.hpp"
#include "sync/engine/reconcile.hpp"
#include "sync/engine/status.hpp"
#include "vault/item.hpp"

namespace tv {
namespace {

// Takes the first 32 hex digits of the SHA-256 of the key and splits them into groups of four,
// which gives eight groups, 39 characters with the spaces.
std::string fingerprint_of(const Key32& public_key) {
  const std::string hex = sha256_hex(public_key.view()).substr(0, 32);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    if (!out.empty()) out += ' ';
    out += hex.substr(i, 4);
  }
  return out;
}

std::set<std::string> conflict_ids(SyncEngine& e) {
  std::lock_guard lock(e.mu);
  return e.state.conflictIds;
}

// Turns the decisions of sync_reconcile into rows for display. It reads no engine state, so the
// full list and the single-item path after a policy change share the same rules.
std::vector<SyncItem> items_of(const ItemKeys& keys, const LocalItems& local, const OpenedItems& opened,
                               const StateFile& state, const std::set<std::string>& conflicts) {
  std::vector<SyncItem> items;
  for (auto& d : sync_reconcile(keys, local, opened, state)) {
    if (d.code == DecisionCode::Forget) continue;
    SyncItem i;
    i.id = d.itemId;
    i.kind = d.kind;
    i.name = d.name;
    i.status = sync_decision_status(d);
    // A conflict cannot be resolved while the file is not read; that comes first.
    if (conflicts.count(d.itemId) && i.status != SyncItemStatus::NotSynced) i.status = SyncItemStatus::Conflict;
    i.policy = d.policy;
    i.updatedAt = d.updatedAt;
    i.deviceName = d.deviceName;
    i.reason = d.reason;
    // sync_items_status_after_policy reads this flag later to decide whether there is a local copy
    // to read again.
    i.local = d.localHash.has_value();
    items.push_back(std::move(i));
  }
  // Sorts by kind, then by name; rows equal in both keep the order sync_reconcile gave them.
  std::stable_sort(items.begin(), items.end(), [](const SyncItem& a, const SyncItem& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;
  });
  return items;
}

// Reads everything from disk afresh. The mirror is opened before the local links are added because
// sync_local_links takes the opened items. include_left_out is set only once the reads that can
// fail have succeeded.
Result<std::vector<SyncItem>> compute_items(SyncEngine& e, const VaultKeys& keys, std::size_t& include_left_out) {
  TV_TRY(auto folder, sync_user_dir(e.appDataDir, keys.owner));
  TV_TRY(StateFile state, state_file_read(folder));
  TV_TRY(Mirror mirror, mirror_read(folder, vault_id_text(keys.keys)));
  TV_TRY(OpenedItems opened, mirror_open_items(keys.keys, mirror));
  LocalItems local = sync_local_items(e.homeDir, e.appDataDir);
  sync_local_links(local, e.homeDir, opened);
  include_left_out = local.include_left_out;
  return items_of(keys.keys, local, opened, state, conflict_ids(e));
}

// Every path that refreshes the list ends here. The warning is logged before e.mu is taken, so the
// lock covers just the two assignments.
void store_items(SyncEngine& e, Result<std::vector<SyncItem>> items, std::size_t left_out) {
  if (!items) {
    sync_log_warn_once(e, std::string(tr("Не удалось прочитать состояние: ", "Could not read the sync state: ")) +
                              error_display(items.error()));
  }
  std::lock_guard lock(e.mu);
  // A failure stores an empty list, not an unset one. sync_state_build computes the list when it
  // is unset, so an unset one here would repeat the failing read at each build.
  e.state.items = items ? std::move(*items) : std::vector<SyncItem>{};
  e.state.includeLeftOut = items ? left_out : 0;
}

}  // namespace

void sync_items_status(SyncEngine& e) {
  std::optional<VaultKeys> keys;
  {
    std::lock_guard lock(e.mu);
    // The keys are copied so that the slow reads below run without e.mu. A locked vault has no
    // keys, and its list is left as it is.
    keys = e.state.keys;
  }
  if (!keys) return;
  std::size_t left_out = 0;
  auto items = compute_items(e, *keys, left_out);
  store_items(e, std::move(items), left_out);
}

void sync_items_status_after_pass(SyncEngine& e, const VaultKeys& keys, PassReads reads) {
  auto opened = mirror_open_items_again(keys.keys, reads.mirror, std::move(reads.opened));
  // A mirror that cannot be opened again empties the whole list, since the rows of the previous
  // one may no longer match what the pass saved.
  if (!opened) return store_items(e, std::move(opened).error(), 0);
  LocalItems local =
      sync_local_items_after_writes(e.homeDir, e.appDataDir, std::move(reads.local), reads.written);
  sync_local_links(local, e.homeDir, *opened);
  store_items(e, items_of(keys.keys, local, *opened, reads.state, conflict_ids(e)), local.include_left_out);
}

// Works on a copy of the current list, changes or removes one row and stores the copy back. Cases
// it cannot decide from a single item go to sync_items_status.
void sync_items_status_after_policy(SyncEngine& e, const VaultKeys& keys, const StateFile& state, SyncItemKind kind,
                                    const std::string& name) {
  std::optional<std::vector<SyncItem>> items;
  std::size_t left_out = 0;
  {
    std::lock_guard lock(e.mu);
    items = e.state.items;
    left_out = e.state.includeLeftOut;
  }
  const std::string id = uuid_text(item_id_for(keys.keys, record_kind_text(kind), name));
  auto at = items ? std::find_if(items->begin(), items->end(), [&](const SyncItem& i) { return i.id == id; })
                  : std::vector<SyncItem>::iterator{};
  // An item not synced for a link is not one the single-item read below can see.
  if (!items || at == items->end() || at->reason) return sync_items_status(e);
  // ThisPcOnly needs no versions to compare, so this branch skips the reads from disk below.
  auto set = state.policies.find(sync_policy_key(record_kind_text(kind), name));
  if (set != state.policies.end() && set->second == SyncPolicy::ThisPcOnly) {
    // Decided without its versions: only a conflict shows instead.
    at->policy = SyncPolicy::ThisPcOnly;
    at->status = conflict_ids(e).count(id) ? SyncItemStatus::Conflict : SyncItemStatus::ThisPcOnly;
    return store_items(e, std::move(*items), left_out);
  }

  // The one item seen as the whole list would see it: its local copy (when the list found one),
  // its remote entry and its record.
  auto folder = sync_user_dir(e.appDataDir, keys.owner);
  // From here on a failed read replaces the whole list with an empty one, as it does in the full
  // computation.
  if (!folder) return store_items(e, folder.error(), 0);
  auto mirror = mirror_read(*folder, vault_id_text(keys.keys));
  if (!mirror) return store_items(e, std::move(mirror).error(), 0);
  // Mirror, local copy and records are all cut down to this id, because the first row items_of
  // returns is taken as this item. An id missing from the mirror leaves it empty, and the item is
  // then decided from the local copy and the record.
  Mirror one;
  one.vaultId = mirror->vaultId;
  if (auto it = mirror->items.find(id); it != mirror->items.end()) one.items.emplace(id, std::move(it->second));
  auto opened = mirror_open_items(keys.keys, one);
  if (!opened) return store_items(e, std::move(opened).error(), 0);
  const LocalItems local = at->local ? sync_local_item_listed(e.homeDir, e.appDataDir, kind, name) : LocalItems{};
  StateFile only;
  only.header = state.header;
  only.policies = state.policies;
  if (auto it = state.records.find(id); it != state.records.end()) only.records.emplace(id, it->second);

  auto decided = items_of(keys.keys, local, *opened, only, conflict_ids(e));
  // No row means there is nothing left to show, for instance when the decision was Forget, so the
  // old row goes. Otherwise the row is replaced in place without another sort.
  if (decided.empty()) items->erase(at);
  else *at = std::move(decided.front());
  // The single-item read does not recount the files left out by the Include cap, so the earlier
  // count is stored back.
  store_items(e, std::move(*items), left_out);
}

namespace {

bool offline_kind(const std::string& kind) { return kind == "network" || kind == "serviceUnavailable"; }

}  // namespace

// Attaches the engine, fills in a missing item list, then reads the whole snapshot under one hold
// of e.mu. Callers must not hold e.mu.
SyncState sync_state_build(SyncEngine& e) {
  sync_engine_attach(e);
  bool compute = false;
  {
    std::lock_guard lock(e.mu);
    // The lock is dropped before computing because sync_items_status takes it too. Keys and items
    // can change in between, so both are tested again below.
    compute = e.state.keys && !e.state.items;
  }
  if (compute) sync_items_status(e);
  std::lock_guard lock(e.mu);
  const auto& st = e.state;
  SyncState s;
  // The first match wins, so order matters. Signed in without keys, a "network" look-up error
  // gives Offline while no header is known, but with a known header the result is Locked.
  if (!st.userId) s.status = SyncStatus::SignedOut;
  else if (!st.keys && st.stateError) s.status = SyncStatus::Error;
  else if (!st.keys && !st.summary.hasHeader && !st.vaultChecked && st.vaultCheckError)
    s.status = offline_kind(st.vaultCheckError->kind) ? SyncStatus::Offline : SyncStatus::Error;
  else if (!st.keys) s.status = st.summary.hasHeader ? SyncStatus::Locked : SyncStatus::NoVault;
  else if (st.syncing) s.status = SyncStatus::Syncing;
  else if (!st.lastError) s.status = SyncStatus::Idle;
  else if (offline_kind(st.lastError->kind)) s.status = SyncStatus::Offline;
  else s.status = SyncStatus::Error;
  s.lastSyncAt = st.summary.lastSyncAt;
  s.vault = st.summary.vault;
  s.autoSync = st.summary.autoSync;
  s.lastError = st.lastError;
  // Without keys, the error shown has to match the status chosen above: an unreadable state file
  // comes first, then the failed vault look-up.
  if (!st.keys && st.stateError) s.lastError = sync_error_info(*st.stateError);
  else if (!st.keys && (s.status == SyncStatus::Offline || s.status == SyncStatus::Error)) s.lastError = st.vaultCheckError;
  if (st.keys) {
    if (st.items) s.items = *st.items;
    s.identityFingerprint = fingerprint_of(st.keys->identityPublic);
    if (st.items && st.includeLeftOut > 0) s.includeCap = SyncState::IncludeCap{kSyncIncludeMaxFiles, st.includeLeftOut};
  }
  return s;
}

}  // namespace tv
