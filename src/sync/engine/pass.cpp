#include "sync/engine/pass.hpp"

#include "app/clock.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/test_hold.hpp"
#include "app/text.hpp"
#include "sync/api/vault.hpp"
#include "sync/engine/feed.hpp"
#include "sync/engine/reconcile.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/engine/status.hpp"
#include "sync/state/journal.hpp"

namespace tv {

bool vault_header_matches_keys(const VaultKeys& keys, const VaultHeader& header) {
  if (header.keyVersion != keys.keys.keyVersion) return false;
  Key32 key = keys.keys.vaultKey;
  auto opened = vault_keys_open(keys.owner, header, key);
  return opened && opened->identityPublic == keys.identityPublic;
}

namespace {

std::string fill(const std::string& tmpl, const std::vector<std::string>& args) { return sync_fill(tmpl, args); }

void log(SyncEngine& e, SyncLogLevel level, const char* ru, const char* en, const std::vector<std::string>& args = {}) {
  sync_log_tr(e, level, ru, en, args);
}

bool ends_pass(const AppError& e) {
  switch (e.code) {
    case ErrorCode::Network:
    case ErrorCode::ServiceUnavailable:
    case ErrorCode::NotSignedIn:
    case ErrorCode::Unauthorized:
    case ErrorCode::Crypto:
    case ErrorCode::Revoked: return true;
    default: return false;
  }
}

struct Upload {
  SyncDecision decision;
  std::int64_t base = 0;
  Json data;
};

// A local write, and for an applied revision the record journaled right after it.
struct AppliedWrite {
  Status written;
  std::optional<Result<Record>> record;
};

struct Tallies {
  std::uint64_t received = 0, sent = 0;
  std::vector<AppError> errors;
  std::set<std::string> held_back;
};

// Steps 3 to 9; the error that ends the pass, or none. A pass that gets to its end leaves what
// it read and saved in `reads`, for the status.
asio::awaitable<Status> pass_body(EnginePtr engine, const VaultKeys& keys, Tallies& t, std::optional<PassReads>& reads) {
  SyncEngine& e = *engine;
  TV_CO_TRY(auto folder, sync_user_dir(e.appDataDir, keys.owner));
  auto read_state = [folder] { return state_file_read(folder); };
  TV_CO_TRY(StateFile state, co_await run_blocking(read_state));
  if (state.journalUnreadable > 0) {
    // Named once: the save that follows writes the journal afresh without those lines.
    sync_log_warn_once(e, fill(tr("Журнал синхронизации {}: пропущено нечитаемых строк — {}",
                                  "Sync journal {}: {} unreadable lines skipped"),
                               {path_text(state_journal_path(folder)), std::to_string(state.journalUnreadable)}));
    // The save drops the lines for good: the log must hold its word of them first.
    sync_log_flush(e);
    state.journalUnreadable = 0;
    TV_CO_CHECK(sync_state_save(e, folder, state));
  }

  // The service answers no sync route for a device it does not know.
  TV_CO_CHECK(co_await sync_ensure_device(engine));
  // Vault header check.
  TV_CO_TRY(std::optional<VaultHeader> remote, co_await sync_api_get_vault(e.api));
  const std::string vid = vault_id_text(keys.keys);
  if (!remote) {
    state_file_set_header(state, std::nullopt);
    TV_CO_CHECK(sync_state_save(e, folder, state));
    sync_engine_forget_keys(e);
    log(e, SyncLogLevel::Warn, "Хранилище синхронизации удалено на другом устройстве",
        "The sync vault was deleted on another device");
    co_return AppError::text(ErrorCode::NoVault);
  }
  if (remote->vaultId != vid) {
    state_file_set_header(state, *remote);
    TV_CO_CHECK(sync_state_save(e, folder, state));
    sync_engine_forget_keys(e);
    log(e, SyncLogLevel::Warn, "Хранилище пересоздано на другом устройстве: введите пароль",
        "The vault was re-created on another device: enter the password");
    co_return AppError::text(ErrorCode::VaultLocked);
  }
  if (!state.header || !(*state.header == *remote)) {
    if (!vault_header_matches_keys(keys, *remote)) {
      log(e, SyncLogLevel::Error,
          "Заголовок хранилища на сервере изменён и не совпадает с ключом этого ПК — синхронизация остановлена",
          "The vault header on the server changed and does not match this PC's key — sync stopped");
      co_return crypto_error();
    }
    state_file_set_header(state, *remote);
    TV_CO_CHECK(sync_state_save(e, folder, state));
  }

  auto read_mirror = [folder, vid] { return mirror_read(folder, vid); };
  TV_CO_TRY(Mirror mirror, co_await run_blocking(read_mirror));

  const SyncFolders folders{e.homeDir, e.appDataDir};
  PassReads last;
  for (int cycle = 0; cycle < 2; ++cycle) {
    TV_CO_TRY(std::uint64_t pulled, co_await sync_pull_changes(engine, keys.keys, mirror));
    if (pulled > 0) TV_CO_CHECK(mirror_write(mirror, folder));
    TV_CO_TRY(OpenedItems opened, mirror_open_items(keys.keys, mirror));
    for (const auto& p : opened.problems) sync_log_warn_once(e, p);
    sync_adopt_sent(state, opened);
    auto read_local = [folders]() -> Result<LocalItems> { return sync_local_items(folders.home, folders.appData); };
    TV_CO_TRY(LocalItems local, co_await run_blocking(read_local));
    sync_local_links(local, folders.home, opened);
    test_hold_point("scan");
    for (const auto& p : local.problems) sync_log_warn_once(e, p);
    sync_adopt_written(state, local);
    auto decisions = sync_reconcile(keys.keys, local, opened, state);

    std::uint64_t received = 0, sent = 0;
    std::vector<AppError> errors;
    std::set<std::string> refused, conflicts;
    std::vector<Upload> uploads;
    std::uint64_t apply_total = 0, apply_done = 0;
    // Every local write of the pass is on disk, with the record it gives its item, before the
    // first is made: should the program die after a write and before the outcome is saved, the
    // next pass finds the file holding what was written and takes that record as the base.
    std::vector<JournalEntry> writing;
    for (const auto& d : decisions) {
      if (d.code != DecisionCode::Apply && d.code != DecisionCode::Merge) continue;
      ++apply_total;
      const Json& base = d.code == DecisionCode::Merge ? d.remote : d.data;
      writing.push_back(JournalEntry{JournalOp::Writing, d.itemId, state_record_new(d.kind, d.name, d.revision, base),
                                     record_base_hash(d.kind, d.data)});
    }
    auto journal_writing = [folder, &writing] { return state_journal_append(folder, writing, true); };
    TV_CO_CHECK(co_await run_blocking(journal_writing));
    for (const auto& d : decisions) {
      switch (d.code) {
        case DecisionCode::Report: break;
        case DecisionCode::Adopt: state.records[d.itemId] = state_record_new(d.kind, d.name, d.revision, d.data); break;
        case DecisionCode::Forget: state.records.erase(d.itemId); break;
        case DecisionCode::Upload: uploads.push_back({d, d.revision, d.data}); break;
        case DecisionCode::Apply:
        case DecisionCode::Merge: {
          auto own = e.ownWrites;
          // An applied revision is journaled as accepted right after the write too: then the
          // next pass needs no look at the file to know its base.
          auto write = [folders, folder, d, own]() -> AppliedWrite {
            test_hold_point("write");
            AppliedWrite out{sync_local_write(folders, d.kind, d.name, d.data, d.localHash, false, *own), {}};
            test_hold_point("written");
            if (out.written && d.code == DecisionCode::Apply) {
              Record rec = state_record_for_applied(folders, d.kind, d.name, d.revision, d.data);
              Status journaled = state_journal_append(folder, {JournalEntry{JournalOp::Accepted, d.itemId, rec, {}}}, false);
              out.record = journaled ? Result<Record>(std::move(rec)) : Result<Record>(journaled.error());
            }
            return out;
          };
          AppliedWrite applied = co_await run_blocking(write);
          Status& written = applied.written;
          sync_emit(e, SyncEvent::progress("apply", ++apply_done, apply_total));
          if (written) {
            ++received;
            if (d.code == DecisionCode::Merge) {
              // The file now holds the service's document with this PC's changes on top: the
              // service's document is the base, whether or not the upload that follows arrives.
              state.records[d.itemId] = state_record_new(d.kind, d.name, d.revision, d.remote);
              uploads.push_back({d, d.revision, d.data});
              log(e, SyncLogLevel::Info, "{}: изменения объединены", "{}: changes merged", {d.name});
            } else {
              TV_CO_TRY(state.records[d.itemId], std::move(*applied.record));
              if (d.deviceName && !d.deviceName->empty()) {
                log(e, SyncLogLevel::Info, "{}: получено с устройства {}", "{}: received from {}", {d.name, *d.deviceName});
              } else {
                log(e, SyncLogLevel::Info, "{}: получено с другого устройства", "{}: received from another device", {d.name});
              }
            }
          } else if (written.error().code == ErrorCode::Conflict) {
            log(e, SyncLogLevel::Warn, "{}: файл изменился во время синхронизации, повтор позже",
                "{}: the file changed during sync, retrying later", {d.name});
          } else if (written.error().code == ErrorCode::AlreadyExists) {
            sync_log_warn_once(e, fill(tr("{}: {} уже существует и не будет перезаписан",
                                          "{}: {} already exists and will not be overwritten"),
                                       {d.name, written.error().path}));
            refused.insert(d.itemId);
          } else {
            log(e, SyncLogLevel::Error, "{}: не удалось записать: {}", "{}: could not write: {}",
                {d.name, error_display(written.error())});
            errors.push_back(written.error());
          }
          break;
        }
      }
    }

    // What is about to be sent is on disk first: should the program die after the service
    // stored an upload and before its answer is recorded, the next pass recognises the revision
    // by its content. Each goes with the record it is built on: its sent entry replaces the
    // item's earlier one, and the record that earlier unanswered upload became in this pass
    // (known only in memory so far) must not be lost with it.
    std::vector<JournalEntry> sending;
    for (const auto& u : uploads) {
      if (auto known = state.records.find(u.decision.itemId); known != state.records.end()) {
        sending.push_back(JournalEntry{JournalOp::Accepted, u.decision.itemId, known->second, {}});
      }
      Record next = state_record_new(u.decision.kind, u.decision.name, u.base + 1, u.data);
      state.pending[u.decision.itemId] = next;
      sending.push_back(JournalEntry{JournalOp::Sent, u.decision.itemId, std::move(next), {}});
    }
    auto journal_sending = [folder, &sending] { return state_journal_append(folder, sending, true); };
    TV_CO_CHECK(co_await run_blocking(journal_sending));

    std::optional<AppError> stop;
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      const auto& u = uploads[i];
      test_hold_point("upload");
      auto pushed = co_await sync_push_item(engine, keys.keys, std::string(record_kind_text(u.decision.kind)),
                                            u.decision.name, u.base, u.data, mirror);
      test_hold_point("uploaded");
      sync_emit(e, SyncEvent::progress("push", i + 1, uploads.size()));
      if (pushed) {
        if (pushed->conflict()) {
          conflicts.insert(u.decision.itemId);
          state.pending.erase(u.decision.itemId);
        } else {
          ++sent;
          Record stored = state_record_new(u.decision.kind, u.decision.name, *pushed->revision, u.data);
          auto journal = [folder, id = u.decision.itemId, stored] {
            return state_journal_append(folder, {JournalEntry{JournalOp::Accepted, id, stored, {}}}, false);
          };
          TV_CO_CHECK(co_await run_blocking(journal));
          state.pending.erase(u.decision.itemId);
          state.records[u.decision.itemId] = std::move(stored);
        }
      } else if (ends_pass(pushed.error())) {
        stop = pushed.error();
        break;
      } else {
        log(e, SyncLogLevel::Error, "{}: не удалось отправить: {}", "{}: could not upload: {}",
            {u.decision.name, error_display(pushed.error())});
        errors.push_back(pushed.error());
      }
    }

    auto save_state = [folder, &state] { return state_file_write(folder, state); };
    TV_CO_CHECK(co_await run_blocking(save_state));
    TV_CO_CHECK(mirror_write(mirror, folder));
    if (stop) co_return *stop;
    last.local = std::move(local);
    last.opened = std::move(opened);
    last.written.clear();
    for (const auto& d : decisions) {
      if (d.code == DecisionCode::Apply || d.code == DecisionCode::Merge) last.written.insert({d.kind, d.name});
    }

    t.received += received;
    t.sent += sent;
    for (auto& err : errors) t.errors.push_back(std::move(err));
    t.held_back.insert(refused.begin(), refused.end());
    if (conflicts.empty()) break;
    if (cycle == 0) {
      log(e, SyncLogLevel::Info, "Объект изменён на другом устройстве: повторное получение изменений",
          "An item changed on another device: fetching changes again");
    } else {
      t.held_back.insert(conflicts.begin(), conflicts.end());
    }
  }

  for (const auto& id : t.held_back) {
    if (auto it = state.records.find(id); it != state.records.end()) {
      log(e, SyncLogLevel::Warn, "{}: конфликт версий", "{}: version conflict", {it->second.name});
    }
  }
  {
    std::lock_guard lock(e.mu);
    e.state.conflictIds = t.held_back;
  }
  if (t.errors.empty()) {
    state.lastSyncAt = now_ms();
    TV_CO_CHECK(sync_state_save(e, folder, state));
  }
  last.state = std::move(state);
  last.mirror = std::move(mirror);
  reads = std::move(last);
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> sync_pass(EnginePtr engine) {
  SyncEngine& e = *engine;
  TV_CO_TRY(VaultKeys keys, sync_require_keys(e));
  SyncLogHold log_once(e);
  {
    std::lock_guard lock(e.mu);
    e.state.syncing = true;
  }
  sync_emit(e, SyncEvent::of_state(sync_state_build(e)));

  Tallies t;
  std::optional<PassReads> reads;
  Status ended = co_await pass_body(engine, keys, t, reads);
  Status result = !ended ? std::move(ended) : (t.errors.empty() ? Status{} : Status(t.errors.front()));
  {
    std::lock_guard lock(e.mu);
    e.state.syncing = false;
    if (result) e.state.lastError.reset();
    else e.state.lastError = sync_error_info(result.error());
  }
  if (result) {
    if (t.received + t.sent > 0) {
      log(e, SyncLogLevel::Info, "Синхронизация завершена: получено {}, отправлено {}",
          "Sync finished: {} received, {} sent", {std::to_string(t.received), std::to_string(t.sent)});
    }
  } else if (result.error().code == ErrorCode::Network || result.error().code == ErrorCode::ServiceUnavailable) {
    log(e, SyncLogLevel::Warn, "Сервис Orvendale недоступен — локальные файлы не изменены",
        "Orvendale is unavailable — local files were not changed");
  } else {
    log(e, SyncLogLevel::Error, "Синхронизация не удалась: {}", "Sync failed: {}", {error_display(result.error())});
  }
  // The status is made from what the pass read, with only what it wrote read again.
  if (reads) sync_items_status_after_pass(e, keys, std::move(*reads));
  else sync_items_status(e);
  log_once.release();
  sync_emit(e, SyncEvent::of_state(sync_state_build(e)));
  keys.vault_keys_zeroize();
  co_return result;
}

}  // namespace tv
