// Setting up, unlocking and locking the vault, changing its password and resetting it. Each
// runs under the pass lock; waking the task and events come after the lock is released.
#include <sodium.h>

#include "api/keychain.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"
#include "sync/api/vault.hpp"
#include "sync/engine/commands.hpp"
#include "sync/engine/feed.hpp"
#include "sync/engine/mirror.hpp"
#include "vault/password.hpp"

namespace tv {
namespace {

// The user's state file (the defaults when it is missing). One that exists and cannot be read
// fails the command: replacing it with defaults would drop every record and policy.
Result<StateFile> read_state(const std::filesystem::path& folder) { return state_file_read(folder); }

// Callers hold the pass lock. Dropping the items makes the next sync_state_build compute them with
// the new keys, and vaultChecked stops sync_header_refresh from asking the service again.
void install_keys(SyncEngine& e, VaultKeys keys) {
  // Declared before the lock guard, so it is destroyed after it: the old keys are torn down once
  // e.mu is free.
  std::optional<VaultKeys> old;
  std::lock_guard lock(e.mu);
  old = std::move(e.state.keys);
  e.state.keys = std::move(keys);
  e.state.items.reset();
  e.state.lastError.reset();
  e.state.vaultChecked = true;
}

// Call it after the pass lock is released, since the pass it wakes takes that lock. PassNow is
// used because sync_triggered_pass asks just for keys, while sync_auto_pass would also stop when
// autoSync is off.
void after_unlock(SyncRuntime& rt) {
  sync_send_trigger(rt, SyncTrigger::PassNow);
  if (rt.watchers_ensure) rt.watchers_ensure();
}

}  // namespace

// Creates the vault on the service first and makes it usable here second. Until the state file is
// saved, a failure after the upload deletes the new vault again, and keys are stored and installed
// only after that save.
asio::awaitable<Result<Json>> cmd_sync_setup(RuntimePtr rt, std::string password) {
  // Runs on each way out, early returns included. It clears the full capacity, not just the
  // current length, so bytes left behind by a longer earlier value go too.
  struct Wipe {
    std::string& s;
    ~Wipe() { sodium_memzero(s.data(), s.capacity()); }
  } wipe{password};
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  // Result needs a value to start with; each path that reaches the final co_return has replaced
  // this one.
  Result<Json> answer = AppError::other("");
  SecretString phrase;
  {
    auto guard = co_await e->passLock.lock();
    TV_CO_TRY(std::string user, sync_require_user(*e));
    TV_CO_CHECK(password_strength_check(password, password_user_inputs(api_current_user(*e->api))));
    TV_CO_TRY(auto folder, sync_user_dir(e->appDataDir, user));
    auto read = [folder]() -> Result<StateFile> { return read_state(folder); };
    // Read before anything is created, so an unreadable state file stops the command while the
    // service is still untouched.
    TV_CO_TRY(StateFile state, co_await run_blocking(read));
    TV_CO_CHECK(co_await sync_ensure_device(e));
    // This look-up avoids building vault material for nothing. A vault that another device creates
    // after it is caught by the conflict result of the put, which gives the same VaultExists
    // error.
    TV_CO_TRY(std::optional<VaultHeader> existing, co_await sync_api_get_vault(e->api));
    if (existing) co_return AppError::text(ErrorCode::VaultExists);
    TV_CO_TRY(VaultMaterial m, co_await vault_material_new(password));
    TV_CO_TRY(VaultWriteOutcome put, co_await sync_api_put_vault(e->api, m.header, 0));
    if (put.conflict()) co_return AppError::text(ErrorCode::VaultExists);
    // From here on the header the service returned is used, not the one that was sent.
    const VaultHeader stored = *put.stored;
    // The open gets its own copy, so the key stored further down does not depend on what the open
    // does with its argument.
    Key32 key = m.vaultKey;
    auto opened = vault_keys_open(user, stored, key);
    if (!opened) {
      // The vault must not stay on the service when this PC cannot use it.
      (void)co_await sync_api_delete_vault(e->api);
      co_return std::move(opened).error();
    }
    state_file_set_header(state, stored);
    Status saved = sync_state_save(*e, folder, state);
    if (!saved) {
      (void)co_await sync_api_delete_vault(e->api);
      co_return std::move(saved).error();
    }
    vault_key_store(*e, user, stored.vaultId, m.vaultKey);
    install_keys(*e, std::move(*opened));
    sync_log_tr(*e, SyncLogLevel::Info, "Хранилище синхронизации создано", "Sync vault created");
    // The phrase goes back to the caller in this answer; none of the saving steps above is given
    // it.
    phrase = m.phrase.phrase.copy();
    answer = Json::object();
    (*answer)["recoveryPhrase"] = std::string(phrase.view());
    (*answer)["state"] = sync_state_to_json(sync_state_build(*e));
  }
  after_unlock(*rt);
  co_return answer;
}

// Gets the header from the service, or from the state file when offline, derives the vault key
// from the password or the phrase, and installs the keys once they open. A password that is not
// empty takes precedence over a phrase.
asio::awaitable<Result<Json>> cmd_sync_unlock(RuntimePtr rt, std::optional<std::string> password,
                                              std::optional<std::string> phrase) {
  struct Wipe {
    std::optional<std::string>& a;
    std::optional<std::string>& b;
    ~Wipe() {
      if (a) sodium_memzero(a->data(), a->capacity());
      if (b) sodium_memzero(b->data(), b->capacity());
    }
  } wipe{password, phrase};
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  Json state_json;
  {
    auto guard = co_await e->passLock.lock();
    TV_CO_TRY(std::string user, sync_require_user(*e));
    TV_CO_TRY(auto folder, sync_user_dir(e->appDataDir, user));
    auto read = [folder]() -> Result<StateFile> { return read_state(folder); };
    TV_CO_TRY(StateFile state, co_await run_blocking(read));
    // Offline the known header still unlocks: a registration that fails is left to the read.
    (void)co_await sync_ensure_device(e);
    auto remote = co_await sync_api_get_vault(e->api);
    VaultHeader header;
    if (!remote) {
      const auto code = remote.error().code;
      // Only these two errors allow the saved header to stand in; any other error from the service
      // ends the command even when a header is known.
      if ((code == ErrorCode::Network || code == ErrorCode::ServiceUnavailable) && state.header) {
        header = *state.header;
      } else {
        co_return std::move(remote).error();
      }
    } else if (!*remote) {
      // The service answered that there is no vault. The saved header is dropped, or a later
      // unlock while offline would still accept it.
      state_file_set_header(state, std::nullopt);
      TV_CO_CHECK(sync_state_save(*e, folder, state));
      co_return AppError::text(ErrorCode::NoVault);
    } else {
      header = **remote;
    }
    // An id that is not a UUID is refused before any key is derived from the header.
    if (!uuid_bytes(header.vaultId)) co_return crypto_error();
    Key32 key;
    if (password && !password->empty()) {
      TV_CO_TRY(Key32 k, co_await vault_key_from_password(header, *password));
      // Trimming only tests for blank input: a phrase of spaces counts as missing, while a real
      // one is passed on as typed.
      key = k;
    } else if (phrase && !trim_unicode(*phrase).empty()) {
      TV_CO_TRY(Key32 k, vault_key_from_phrase(header, *phrase));
      key = k;
    } else {
      co_return AppError::invalid_name("a password or a recovery phrase is required");
    }
    // Copied before the open for the same reason as in setup, and written to the key store only
    // after the open has succeeded.
    Key32 stored_copy = key;
    TV_CO_TRY(VaultKeys keys, vault_keys_open(user, header, key));
    vault_key_store(*e, user, header.vaultId, stored_copy);
    state_file_set_header(state, header);
    TV_CO_CHECK(sync_state_save(*e, folder, state));
    install_keys(*e, std::move(keys));
    sync_log_tr(*e, SyncLogLevel::Info, "Хранилище разблокировано", "Vault unlocked");
    state_json = sync_state_to_json(sync_state_build(*e));
  }
  after_unlock(*rt);
  co_return state_json;
}

// Works offline and needs no signed-in user: the key store account is built from the keys
// themselves. Locking a vault that is already locked removes no key but still returns and emits
// the state.
asio::awaitable<Result<Json>> cmd_sync_lock(RuntimePtr rt) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  Json state_json;
  {
    auto guard = co_await e->passLock.lock();
    sync_engine_attach(*e);
    std::optional<VaultKeys> keys;
    {
      std::lock_guard lock(e->mu);
      e->state.items.reset();
      e->state.conflictIds.clear();
      keys = std::move(e->state.keys);
      // Moving from an optional leaves it engaged, so without this reset the state would still
      // count as unlocked.
      e->state.keys.reset();
    }
    if (keys) {
      if (e->keyStore) (void)e->keyStore->remove(vault_key_account(keys->owner, vault_id_text(keys->keys)));
      sync_log_tr(*e, SyncLogLevel::Info, "Хранилище заблокировано", "Vault locked");
      keys.reset();
    }
    state_json = sync_state_to_json(sync_state_build(*e));
  }
  // The event gets a newly built state after the pass lock is released; the answer keeps the one
  // built under it.
  sync_emit(*e, SyncEvent::of_state(sync_state_build(*e)));
  co_return state_json;
}

// Wraps the same vault key under the new password, so the items need no new encryption. Installed
// keys are not touched: an unlocked vault stays unlocked and a locked one stays locked. No task is
// woken and no event is sent.
asio::awaitable<Result<Json>> cmd_sync_change_password(RuntimePtr rt, std::string current, std::string next) {
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      sodium_memzero(a.data(), a.capacity());
      sodium_memzero(b.data(), b.capacity());
    }
  } wipe{current, next};
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  auto guard = co_await e->passLock.lock();
  TV_CO_TRY(std::string user, sync_require_user(*e));
  TV_CO_CHECK(password_strength_check(next, password_user_inputs(api_current_user(*e->api))));
  TV_CO_TRY(auto folder, sync_user_dir(e->appDataDir, user));
  auto read = [folder]() -> Result<StateFile> { return read_state(folder); };
  TV_CO_TRY(StateFile state, co_await run_blocking(read));
  TV_CO_CHECK(co_await sync_ensure_device(e));
  TV_CO_TRY(std::optional<VaultHeader> remote, co_await sync_api_get_vault(e->api));
  if (!remote) co_return AppError::text(ErrorCode::NoVault);
  if (!uuid_bytes(remote->vaultId)) co_return crypto_error();
  // A wrong current password fails here, before anything is written.
  TV_CO_TRY(Key32 key, co_await vault_key_from_password(*remote, current));
  TV_CO_TRY(VaultHeader rewrapped, co_await vault_password_rewrap(*remote, key, next));
  // Sends the revision that was read, so a header changed by another device in the meantime comes
  // back as a conflict instead of being overwritten.
  TV_CO_TRY(VaultWriteOutcome put, co_await sync_api_put_vault(e->api, rewrapped, remote->headerRevision));
  if (put.conflict()) co_return AppError::text(ErrorCode::SyncConflict, "the sync vault header");
  const VaultHeader stored = *put.stored;
  {
    // Proves that the returned header still opens with this key before the key store and the state
    // file are changed. The opened keys are dropped at the end of the block.
    Key32 check = key;
    TV_CO_TRY(VaultKeys opened, vault_keys_open(user, stored, check));
  }
  vault_key_store(*e, user, stored.vaultId, key);
  state_file_set_header(state, stored);
  TV_CO_CHECK(sync_state_save(*e, folder, state));
  sync_log_tr(*e, SyncLogLevel::Info, "Пароль синхронизации изменён", "Sync password changed");
  co_return Json(nullptr);
}

// Deletes on the service first; if that fails, the key, state file and mirror here stay as they
// were.
asio::awaitable<Result<Json>> cmd_sync_reset_vault(RuntimePtr rt) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  Json state_json;
  {
    auto guard = co_await e->passLock.lock();
    TV_CO_TRY(std::string user, sync_require_user(*e));
    TV_CO_TRY(auto folder, sync_user_dir(e->appDataDir, user));
    auto read = [folder]() -> Result<StateFile> { return read_state(folder); };
    TV_CO_TRY(StateFile state, co_await run_blocking(read));
    TV_CO_CHECK(co_await sync_ensure_device(e));
    TV_CO_CHECK(co_await sync_api_delete_vault(e->api));
    // Must come before the header is cleared, because the key store account name needs its vault
    // id.
    if (state.header && e->keyStore) (void)e->keyStore->remove(vault_key_account(user, state.header->vaultId));
    state_file_set_header(state, std::nullopt);
    TV_CO_CHECK(sync_state_save(*e, folder, state));
    mirror_file_remove(folder);
    {
      // Outlives the lock guard, as in install_keys. The reset after the move is needed because a
      // moved-from optional stays engaged.
      std::optional<VaultKeys> old;
      std::lock_guard lock(e->mu);
      old = std::move(e->state.keys);
      e->state.keys.reset();
      e->state.items.reset();
      e->state.lastError.reset();
      e->state.conflictIds.clear();
      // The service is known to hold no vault now, so sync_header_refresh has no need to ask.
      e->state.vaultChecked = true;
    }
    sync_log_tr(*e, SyncLogLevel::Warn, "Хранилище синхронизации удалено на сервере; локальные файлы не изменены",
                "The sync vault was deleted on the server; local files were not changed");
    state_json = sync_state_to_json(sync_state_build(*e));
  }
  sync_emit(*e, SyncEvent::of_state(sync_state_build(*e)));
  co_return state_json;
}

}  // namespace tv
