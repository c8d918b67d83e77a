// The commands that settle what reconciliation leaves to the user: the two versions of a
// conflict, resolving it, a missing or deleted item, and per-item policies.
#include "app/runtime.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"
#include "sync/api/items.hpp"
#include "sync/engine/commands.hpp"
#include "sync/engine/feed.hpp"
#include "sync/engine/mirror.hpp"
#include "sync/engine/reconcile.hpp"
#include "sync/engine/status.hpp"
#include "sync/records/documents.hpp"

namespace tv {
namespace {

// What sync_find_item gathers on one item. `local` and `remote` may each be empty, and `remote`
// may be a deletion mark, so test live() before using its kind or plaintext. `state` and `mirror`
// are working copies: a command changes them in memory and must write them back to `folder`
// itself.
struct FoundItem {
  std::string itemId;
  SyncItemKind kind = SyncItemKind::SshConfig;
  std::string name;
  std::optional<LocalItem> local;
  std::optional<OpenedItem> remote;
  StateFile state;
  Mirror mirror;
  std::filesystem::path folder;
};

AppError no_item(const std::string& id) { return AppError::other("no sync item " + id); }

// Pulls the feed first, so the revision a command builds on is the newest the service has given.
// Kind and name then come from the live remote item, else from this PC's record, else from a scan
// of the local items. Both callers hold passLock across the call and the saves that follow.
asio::awaitable<Result<FoundItem>> sync_find_item(EnginePtr e, const VaultKeys& keys, const std::string& item_id) {
  FoundItem f;
  f.itemId = item_id;
  TV_CO_TRY(f.folder, sync_user_dir(e->appDataDir, keys.owner));
  TV_CO_TRY(f.state, state_file_read(f.folder));
  TV_CO_TRY(f.mirror, mirror_read(f.folder, vault_id_text(keys.keys)));
  TV_CO_CHECK(co_await sync_pull_changes(e, keys.keys, f.mirror));
  // Saved at once, so what was pulled and the cursor stay on disk even if the command fails later.
  TV_CO_CHECK(mirror_write(f.mirror, f.folder));
  TV_CO_TRY(OpenedItems opened, mirror_open_items(keys.keys, f.mirror));
  if (auto it = opened.items.find(item_id); it != opened.items.end()) f.remote = it->second;
  const Record* record = nullptr;
  if (auto it = f.state.records.find(item_id); it != f.state.records.end()) record = &it->second;
  // A deleted remote item fails this test but stays in f.remote: restoring needs its revision as
  // the base.
  if (f.remote && f.remote->live()) {
    f.kind = *f.remote->kind;
    f.name = f.remote->plaintext->name;
  } else if (record) {
    auto kind = record_kind_from_str(record->kind);
    if (!kind) co_return no_item(item_id);
    f.kind = *kind;
    f.name = record->name;
  } else {
    const SyncFolders folders{e->homeDir, e->appDataDir};
    auto read = [folders]() -> Result<LocalItems> { return sync_local_items(folders.home, folders.appData); };
    TV_CO_TRY(LocalItems local, co_await run_blocking(read));
    bool found = false;
    // An id is computed from the vault keys, kind and name, so the scan works the other way: it
    // computes the id of each local item until one matches.
    for (const auto& [k, item] : local.items) {
      if (uuid_text(item_id_for(keys.keys, record_kind_text(k.first), k.second)) == item_id) {
        f.kind = k.first;
        f.name = k.second;
        found = true;
        break;
      }
    }
    if (!found) co_return no_item(item_id);
  }
  const SyncFolders folders{e->homeDir, e->appDataDir};
  const SyncItemKind kind = f.kind;
  const std::string name = f.name;
  auto read_one = [folders, kind, name] { return sync_local_read(folders, kind, name); };
  // Read for every source of the name, the scan included, so that the content and hash are those
  // of the file as it is now.
  TV_CO_TRY(f.local, co_await run_blocking(read_one));
  co_return f;
}

// Text for the conflict view, not a storage format. For a key just these four fields are put in;
// any other field of its document stays out of the view.
std::string conflict_text(SyncItemKind kind, const Json& data) {
  switch (kind) {
    case SyncItemKind::SshConfig: return json_str_field(data, "text");
    case SyncItemKind::SshKey: {
      std::string t = json_str_field(data, "algorithm") + " " + json_str_field(data, "fingerprint") + " " +
                      json_str_field(data, "comment") + "\n" + json_str_field(data, "public");
      return trim_unicode(t);
    }
    case SyncItemKind::KnownHosts: {
      std::string out;
      for (const auto& l : record_lines(data)) out += l + "\n";
      // A list without lines gives a newline, because cmd_sync_conflict shows an absent local item
      // as an empty string and the two must differ.
      return out.empty() ? "\n" : out;
    }
    default: {
      std::string out;
      try {
        // Sorted keys put the local, remote and base versions in the same order. dump throws on a
        // string that is not valid UTF-8; the view then gets an empty text instead of a failed
        // command.
        out = nlohmann::json(json_sorted(data)).dump(2);
      } catch (...) {
        out.clear();
      }
      return out;
    }
  }
}

// Turns the text the user edited back into a document of that kind. It touches no file, so a text
// refused here has changed nothing on either side.
Result<Json> resolve_merged_data(SyncItemKind kind, const std::string& name, std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // Searches from the start again until no pair is left, so "a\r\r\nb" becomes "a\r\nb" and then
  // "a\nb". A carriage return with no newline after it stays.
  for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\n");
  Json doc;
  switch (kind) {
    case SyncItemKind::SshConfig: doc = Json{{"text", text}}; break;
    case SyncItemKind::SshKey: return AppError::invalid_name("a key can only be resolved with one of its versions");
    case SyncItemKind::KnownHosts: {
      Json lines = Json::array();
      std::set<std::string> seen;
      std::size_t start = 0;
      // The bound includes text.size(), so an empty text takes one turn and gives no lines.
      // "a\n#c\n\na" gives just "a": the comment and the blank line are skipped, and the second
      // "a" is already in `seen`. First occurrences keep their order.
      while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trim_unicode(text.substr(start, end - start));
        if (!line.empty() && line[0] != '#' && seen.insert(line).second) lines.push_back(line);
        start = end + 1;
      }
      doc = Json{{"lines", lines}};
      break;
    }
    default: {
      JsonRead read = json_read(text);
      if (!read) return AppError::invalid_name("the merged text is not valid JSON");
      if (!read.value->is_object()) return AppError::invalid_name("the merged text must be a JSON object");
      doc = json_sorted(*read.value);
    }
  }
  TV_CHECK(sync_record_validate(kind, name, doc));
  return doc;
}

// The end of every command that changed items: refresh the list, answer the state, send it.
Json finish(SyncEngine& e) {
  sync_items_status(e);
  SyncState s = sync_state_build(e);
  // Made before `s` is moved into the event on the next line.
  Json j = sync_state_to_json(s);
  sync_emit(e, SyncEvent::of_state(std::move(s)));
  return j;
}

}  // namespace

// Shows the versions as last saved: it reads the mirror from disk without pulling and writes
// nothing. The service may hold a newer revision by now, which is why cmd_sync_resolve pulls
// again.
asio::awaitable<Result<Json>> cmd_sync_conflict(RuntimePtr rt, std::string item_id) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  auto guard = co_await e->passLock.lock();
  TV_CO_TRY(VaultKeys keys, sync_require_keys(*e));
  TV_CO_TRY(auto folder, sync_user_dir(e->appDataDir, keys.owner));
  TV_CO_TRY(StateFile state, state_file_read(folder));
  TV_CO_TRY(Mirror mirror, mirror_read(folder, vault_id_text(keys.keys)));
  TV_CO_TRY(OpenedItems opened, mirror_open_items(keys.keys, mirror));
  auto it = opened.items.find(item_id);
  if (it == opened.items.end() || !it->second.live()) co_return no_item(item_id);
  const OpenedItem& remote = it->second;
  const SyncFolders folders{e->homeDir, e->appDataDir};
  const SyncItemKind kind = *remote.kind;
  const std::string name = remote.plaintext->name;
  auto read_one = [folders, kind, name] { return sync_local_read(folders, kind, name); };
  TV_CO_TRY(std::optional<LocalItem> local, co_await run_blocking(read_one));
  Json view = Json::object();
  view["itemId"] = item_id;
  view["kind"] = sync_item_kind_ui(kind);
  view["name"] = name;
  view["local"] = local ? conflict_text(kind, local->data) : std::string();
  view["remote"] = conflict_text(kind, remote.plaintext->data);
  auto rec = state.records.find(item_id);
  // Null says there is no known common version, which the view can tell from a base whose text is
  // empty.
  view["base"] = rec != state.records.end() && rec->second.base && !rec->second.base->is_null()
                     ? Json(conflict_text(kind, *rec->second.base))
                     : Json(nullptr);
  co_return view;
}

// Settles a conflict on the pulled revision: "remote" writes the file, "local" uploads it,
// "merged" does both. `text` is read for "merged" alone. The record, mirror and conflict mark are
// updated only after the chosen steps have succeeded.
asio::awaitable<Result<Json>> cmd_sync_resolve(RuntimePtr rt, std::string item_id, std::string choice,
                                               std::optional<std::string> text) {
  if (choice != "local" && choice != "remote" && choice != "merged")
    co_return AppError::other("invalid args `choice` for command `sync_resolve`: unknown choice " + choice);
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  auto guard = co_await e->passLock.lock();
  TV_CO_TRY(VaultKeys keys, sync_require_keys(*e));
  TV_CO_TRY(FoundItem f, co_await sync_find_item(e, keys, item_id));
  if (!f.remote || !f.remote->live()) co_return AppError::other(f.name + " has no version on the server");
  const std::int64_t revision = f.remote->revision;
  // Goes to the local write as the version it expects to replace; empty when there is no local
  // item.
  std::optional<std::string> expected;
  if (f.local) expected = f.local->hash;
  const SyncFolders folders{e->homeDir, e->appDataDir};
  auto own = e->ownWrites;
  const SyncItemKind kind = f.kind;
  const std::string name = f.name;

  // Captures by reference, so it must be awaited inside this command, as both calls do.
  auto upload = [&](Json data) -> asio::awaitable<Status> {
    TV_CO_TRY(PushOutcome pushed,
              co_await sync_push_item(e, keys.keys, std::string(record_kind_text(kind)), name, revision, data, f.mirror));
    // Another device was faster. The item's record stays as it was and the command ends before its
    // id leaves conflictIds, so the item is still in conflict. After "merged" the local file
    // already holds the merged text.
    if (pushed.conflict()) {
      TV_CO_CHECK(mirror_write(f.mirror, f.folder));
      TV_CO_CHECK(state_file_write(f.folder, f.state));
      co_return AppError::text(ErrorCode::SyncConflict, name);
    }
    // The uploaded document becomes the base at its new revision: built on revision 7, it is
    // recorded as 8.
    f.state.records[item_id] = state_record_new(kind, name, *pushed.revision, data);
    co_return Status{};
  };

  if (choice == "remote") {
    Json data = f.remote->plaintext->data;
    auto write = [folders, kind, name, data, expected, own] {
      return sync_local_write(folders, kind, name, data, expected, true, *own);
    };
    // The file comes first and the record after it: if the write fails, the record must not claim
    // this revision was applied. Nothing is uploaded, as the service already holds this version.
    TV_CO_CHECK(co_await run_blocking(write));
    auto record = [folders, kind, name, revision, data]() -> Result<Record> {
      return state_record_for_applied(folders, kind, name, revision, data);
    };
    TV_CO_TRY(f.state.records[item_id], co_await run_blocking(record));
  } else if (choice == "local") {
    if (!f.local) co_return AppError::other(name + " does not exist on this PC");
    TV_CO_CHECK(co_await upload(f.local->data));
  } else {
    // Checked, then written here, then sent. A failed local write therefore stops the command
    // before the service sees the merged text.
    TV_CO_TRY(Json data, resolve_merged_data(kind, name, text.value_or("")));
    auto write = [folders, kind, name, data, expected, own] {
      return sync_local_write(folders, kind, name, data, expected, true, *own);
    };
    TV_CO_CHECK(co_await run_blocking(write));
    TV_CO_CHECK(co_await upload(data));
  }
  // Choosing a version of a key also turns its syncing on, whatever its policy was. Other kinds
  // keep theirs.
  if (kind == SyncItemKind::SshKey) f.state.policies[sync_policy_key("ssh_key", name)] = SyncPolicy::Sync;
  TV_CO_CHECK(mirror_write(f.mirror, f.folder));
  TV_CO_CHECK(sync_state_save(*e, f.folder, f.state));
  {
    // Held for the erase alone: a std::mutex must not be locked again by the same thread, and the
    // engine calls below may need it.
    std::lock_guard lock(e->mu);
    e->state.conflictIds.erase(item_id);
  }
  sync_log_tr(*e, SyncLogLevel::Info, "{}: конфликт разрешён", "{}: conflict resolved", {name});
  co_return finish(*e);
}

// Handles an item that one side lacks. Each action changes `f` in memory and shares the saves at
// the end, so an early return skips them.
asio::awaitable<Result<Json>> cmd_sync_missing(RuntimePtr rt, std::string item_id, std::string action) {
  if (action != "restore" && action != "deleteEverywhere" && action != "stopSyncing")
    co_return AppError::other("invalid args `action` for command `sync_missing`: unknown action " + action);
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  auto guard = co_await e->passLock.lock();
  TV_CO_TRY(VaultKeys keys, sync_require_keys(*e));
  TV_CO_TRY(FoundItem f, co_await sync_find_item(e, keys, item_id));
  const std::string kind_text(record_kind_text(f.kind));
  const std::string name = f.name;
  // False both for an item the service never had and for one it holds as deleted.
  const bool live = f.remote && f.remote->live();

  // Neither copy is deleted: only this PC's policy and record change.
  if (action == "stopSyncing") {
    f.state.policies[sync_policy_key(kind_text, name)] = SyncPolicy::ThisPcOnly;
    f.state.records.erase(item_id);
    sync_log_tr(*e, SyncLogLevel::Info, "{}: больше не синхронизируется", "{}: no longer synced", {name});
  } else if (action == "deleteEverywhere") {
    // What cannot be deleted here is refused before the service is asked to delete anything.
    const bool local_deletable =
        !f.local || (f.kind == SyncItemKind::SshKey || (f.kind == SyncItemKind::SshConfig && name != "config"));
    if (!local_deletable) co_return AppError::text(ErrorCode::NotSupported, "deleting " + kind_text + " from this PC");
    if (live) {
      TV_CO_CHECK(co_await sync_ensure_device(e));
      auto answer = co_await sync_api_delete_item(e->api, std::nullopt, item_id, f.remote->revision);
      // The service no longer accepts this device: it is forgotten, registered afresh and the
      // deletion asked once more. A second refusal goes to the user.
      if (!answer && answer.error().code == ErrorCode::Revoked) {
        sync_forget_device(*e);
        TV_CO_CHECK(co_await sync_ensure_device(e));
        answer = co_await sync_api_delete_item(e->api, std::nullopt, item_id, f.remote->revision);
      }
      if (!answer) co_return std::move(answer).error();
      if (answer->conflict()) co_return AppError::text(ErrorCode::SyncConflict, name);
      // Puts the deletion into the mirror saved below, with no further pull needed.
      mirror_upsert(f.mirror, *answer->stored);
    }
    // Only after the service has agreed, so a network error or a version conflict leaves the local
    // file in place.
    if (f.local) {
      const auto home = e->homeDir;
      const SyncItemKind kind = f.kind;
      auto del = [home, kind, name] { return sync_local_delete(home, kind, name); };
      TV_CO_CHECK(co_await run_blocking(del));
    }
    f.state.records.erase(item_id);
    sync_log_tr(*e, SyncLogLevel::Info, "{}: удалено на всех устройствах", "{}: deleted on every device", {name});
  } else {
    // Restoring goes towards the side that lacks the item: a download here, an upload in the next
    // branch. With both sides present, or neither, there is nothing to restore.
    if (live && !f.local) {
      const SyncFolders folders{e->homeDir, e->appDataDir};
      auto own = e->ownWrites;
      const SyncItemKind kind = f.kind;
      Json data = f.remote->plaintext->data;
      const std::int64_t revision = f.remote->revision;
      auto write = [folders, kind, name, data, own] {
        return sync_local_write(folders, kind, name, data, std::nullopt, true, *own);
      };
      TV_CO_CHECK(co_await run_blocking(write));
      auto record = [folders, kind, name, revision, data]() -> Result<Record> {
        return state_record_for_applied(folders, kind, name, revision, data);
      };
      TV_CO_TRY(f.state.records[item_id], co_await run_blocking(record));
      sync_log_tr(*e, SyncLogLevel::Info, "{}: восстановлено", "{}: restored", {name});
    } else if (!live && f.local) {
      // An upload over a deletion builds on the deletion's own revision: deleted at 5, the base is
      // 5. For an item the service never had it is 0.
      const std::int64_t base = f.remote ? f.remote->revision : 0;
      TV_CO_TRY(PushOutcome pushed, co_await sync_push_item(e, keys.keys, kind_text, name, base, f.local->data, f.mirror));
      if (pushed.conflict()) co_return AppError::text(ErrorCode::SyncConflict, name);
      f.state.records[item_id] = state_record_new(f.kind, name, *pushed.revision, f.local->data);
      sync_log_tr(*e, SyncLogLevel::Info, "{}: снова синхронизируется", "{}: syncing again", {name});
    } else {
      co_return AppError::other(name + " is not missing anywhere");
    }
  }
  TV_CO_CHECK(mirror_write(f.mirror, f.folder));
  TV_CO_CHECK(sync_state_save(*e, f.folder, f.state));
  co_return finish(*e);
}

// Needs a signed-in account but not an unlocked vault. Arguments are checked before the lock is
// taken or anything is read.
asio::awaitable<Result<Json>> cmd_sync_set_policy(RuntimePtr rt, std::string kind_ui, std::string name,
                                                  std::string policy_text) {
  auto kind = sync_item_kind_from_ui(kind_ui);
  if (!kind) co_return AppError::other("invalid args `kind` for command `sync_set_policy`: unknown kind " + kind_ui);
  auto policy = sync_policy_from_text(policy_text);
  if (!policy)
    co_return AppError::other("invalid args `policy` for command `sync_set_policy`: unknown policy " + policy_text);
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  TV_CO_CHECK(sync_item_name_check(*kind, name));
  Json answer;
  {
    auto guard = co_await e->passLock.lock();
    TV_CO_TRY(std::string user, sync_require_user(*e));
    TV_CO_TRY(auto folder, sync_user_dir(e->appDataDir, user));
    TV_CO_TRY(StateFile state, state_file_read(folder));
    // Keyed by kind and name, since an item id cannot be computed without the vault keys.
    state.policies[sync_policy_key(record_kind_text(*kind), name)] = *policy;
    TV_CO_CHECK(sync_state_save(*e, folder, state));
    // Only this item's status can change: the others keep theirs.
    std::optional<VaultKeys> keys;
    {
      std::lock_guard lock(e->mu);
      // Copied under the mutex and used after it is released. While the vault is locked there are
      // none, and the item's status is left alone.
      keys = e->state.keys;
    }
    if (keys) sync_items_status_after_policy(*e, *keys, state, *kind, name);
    answer = sync_state_to_json(sync_state_build(*e));
  }
  // Sent once passLock is free, with the new policy already on disk for the pass it asks for.
  sync_send_trigger(*rt, SyncTrigger::LocalEdit);
  sync_emit(*e, SyncEvent::of_state(sync_state_build(*e)));
  co_return answer;
}

}  // namespace tv
