/*
 * Keeps the in-memory state of the signed-in account and carries its events and log entries
 * outwards. Binding loads the account's state file, log and keychain key into a fresh state and
 * swaps it in whole; the functions that require a user or keys bind first, then read that state
 * under the engine's mutex. File, keychain and channel work happens on copies after the mutex is
 * released. Events pass from the engine's sink to the runtime's subscribers, while wake-up codes
 * travel separately through a queue with one waiting receiver.
 */
#include "sync/engine/engine.hpp"

#include <sodium.h>

#include "app/base64.hpp"
#include "app/clock.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"
#include "sync/records/local_read.hpp"

namespace tv {

SyncErrorInfo sync_error_info(const AppError& e) { return {std::string(error_kind(e)), error_display(e)}; }

// The enum value is the array index, so the texts must stay in the declaration order of
// SyncStatus: Locked is 2 and gives "locked". A new status needs its text at the same position.
std::string_view sync_status_text(SyncStatus s) {
  static constexpr std::string_view k[] = {"signedOut", "noVault", "locked", "idle", "syncing", "offline", "error"};
  return k[static_cast<int>(s)];
}

// Indexed like the status texts above: Ask is 4 and gives "ask".
std::string_view sync_item_status_text(SyncItemStatus s) {
  static constexpr std::string_view k[] = {"synced",     "localChanges", "remoteChanges",    "conflict", "ask",
                                           "thisPcOnly", "missingLocal", "deletedElsewhere", "notSynced"};
  return k[static_cast<int>(s)];
}

// The symbolic link test comes first, so an error that carries a link is never reported as merely
// unreadable. An unreadable item whose error has no path gets an empty path text.
SyncItemReason sync_item_reason(const AppError& e) {
  if (auto link = sync_symlink_of(e)) return {"symlink", path_text(*link), error_display(e)};
  return {"unreadable", e.path.empty() ? std::string() : path_text(e.path), error_display(e)};
}

namespace {

// An absent value becomes an explicit null, so the key is still present in the output.
Json opt_int(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json item_json(const SyncItem& i) {
  Json j = Json::object();
  j["id"] = i.id;
  j["kind"] = sync_item_kind_ui(i.kind);
  j["name"] = i.name;
  j["status"] = sync_item_status_text(i.status);
  j["policy"] = sync_policy_text(i.policy);
  j["updatedAt"] = opt_int(i.updatedAt);
  j["deviceName"] = i.deviceName ? Json(*i.deviceName) : Json(nullptr);
  j["reason"] = i.reason ? Json{{"code", i.reason->code}, {"path", i.reason->path}, {"message", i.reason->message}}
                         : Json(nullptr);
  return j;
}

}  // namespace

Json sync_state_to_json(const SyncState& s) {
  Json j = Json::object();
  j["status"] = sync_status_text(s.status);
  j["lastSyncAt"] = opt_int(s.lastSyncAt);
  j["lastError"] = s.lastError ? Json{{"kind", s.lastError->kind}, {"message", s.lastError->message}} : Json(nullptr);
  j["vault"] = s.vault ? Json{{"vaultId", s.vault->vaultId}, {"keyVersion", s.vault->keyVersion}, {"createdAt", s.vault->createdAt}}
                       : Json(nullptr);
  j["autoSync"] = s.autoSync;
  Json items = Json::array();
  for (const auto& i : s.items) items.push_back(item_json(i));
  j["items"] = std::move(items);
  j["identityFingerprint"] = s.identityFingerprint ? Json(*s.identityFingerprint) : Json(nullptr);
  j["includeCap"] = s.includeCap ? Json{{"limit", s.includeCap->limit}, {"leftOut", s.includeCap->leftOut}} : Json(nullptr);
  return j;
}

SyncEvent SyncEvent::progress(std::string stage, std::uint64_t done, std::uint64_t total) {
  SyncEvent e;
  e.stage = std::move(stage);
  e.done = done;
  e.total = total;
  return e;
}

SyncEvent SyncEvent::of_state(SyncState s) {
  SyncEvent e;
  e.state = std::move(s);
  return e;
}

// The presence of `state` picks the form, not an empty stage; a state report therefore ignores the
// counters.
Json sync_event_to_json(const SyncEvent& e) {
  Json j = Json::object();
  if (e.state) {
    j["type"] = "state";
    j["state"] = sync_state_to_json(*e.state);
  } else {
    j["type"] = "progress";
    j["stage"] = e.stage;
    j["done"] = e.done;
    j["total"] = e.total;
  }
  return j;
}

// The members set here are const, so they can be read without taking `mu`.
SyncEngine::SyncEngine(std::filesystem::path home, std::filesystem::path app_data, std::string device_name,
                       std::shared_ptr<KeyStore> key_store, ApiPtr api_client, std::shared_ptr<OwnWrites> own_writes)
    : homeDir(std::move(home)),
      appDataDir(std::move(app_data)),
      deviceName(std::move(device_name)),
      keyStore(std::move(key_store)),
      api(std::move(api_client)),
      ownWrites(std::move(own_writes)) {}

// ---- trigger channel ----

void TriggerChannel::send(std::uint8_t code) {
  // The waiter is taken out under the lock but settled after it, so a receiver that resumes can
  // lock mu_ at once. If several codes arrive before it runs, only the first finds a waiter; the
  // rest are in the queue.
  std::shared_ptr<Settle<bool>> w;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(code);
    w = std::move(waiter_);
  }
  if (w) w->settle(true);
}

// Codes already queued survive closing: receive_for looks at the queue before the closed flag, so
// they are still handed out first.
void TriggerChannel::close() {
  std::shared_ptr<Settle<bool>> w;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    w = std::move(waiter_);
  }
  if (w) w->settle(true);
}

bool TriggerChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::vector<std::uint8_t> TriggerChannel::drain() {
  std::lock_guard lock(mu_);
  std::vector<std::uint8_t> out(queue_.begin(), queue_.end());
  queue_.clear();
  return out;
}

asio::awaitable<std::optional<std::uint8_t>> TriggerChannel::receive() {
  bool timed_out = false;
  // The long limit is finite because receive_for adds it to the current time, where the largest
  // possible duration would overflow.
  co_return co_await receive_for(std::chrono::hours(24 * 365), timed_out);
}

// Waits in rounds: take a code if there is one, otherwise install a waiter and sleep until a send,
// a close or the timer settles it. The deadline is fixed once, so a wake-up that finds nothing
// does not extend the wait. There is a single waiter slot, so only one coroutine may receive at a
// time; a second would replace the first one's waiter.
asio::awaitable<std::optional<std::uint8_t>> TriggerChannel::receive_for(std::chrono::steady_clock::duration limit,
                                                                         bool& timed_out) {
  timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::shared_ptr<Settle<bool>> w;
    {
      std::lock_guard lock(mu_);
      if (!queue_.empty()) {
        const auto c = queue_.front();
        queue_.pop_front();
        co_return c;
      }
      if (closed_) co_return std::nullopt;
      // Installed under the same lock that found the queue empty, so a send cannot slip in between
      // and leave the receiver asleep.
      waiter_ = Settle<bool>::make();
      w = waiter_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timed_out = true;
      co_return std::nullopt;
    }
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline - now);
    timer->async_wait([w](const std::error_code& ec) {
      if (!ec) w->settle(false);
    });
    const bool woken = co_await w->wait();
    timer->cancel();
    if (!woken) {
      // The timer can win just as a code arrives. The queue is checked again, and if it holds
      // something the loop goes round and returns that code even though the deadline has passed.
      std::lock_guard lock(mu_);
      if (queue_.empty() && !closed_) {
        timed_out = true;
        co_return std::nullopt;
      }
    }
  }
}

// ---- runtime ----

RuntimePtr sync_runtime_new(const Result<std::filesystem::path>& home, const Result<std::filesystem::path>& app_data,
                            std::string device_name, std::shared_ptr<KeyStore> key_store, ApiPtr api,
                            std::shared_ptr<OwnWrites> own_writes) {
  auto rt = std::make_shared<SyncRuntime>();
  rt->trigger = std::make_shared<TriggerChannel>();
  if (home && app_data) {
    rt->engine = std::make_shared<SyncEngine>(*home, *app_data, std::move(device_name), std::move(key_store),
                                              std::move(api), std::move(own_writes));
    // The runtime owns the engine and the engine owns the sink, so a strong pointer here would
    // form a cycle: the runtime would never be destroyed and its trigger channel never closed.
    std::weak_ptr<SyncRuntime> weak = rt;
    std::lock_guard lock(rt->engine->sink_mu);
    rt->engine->sink = [weak](SyncEvent ev) {
      if (auto r = weak.lock()) sync_event_sink(*r, ev);
    };
  }
  return rt;
}

void sync_send_trigger(SyncRuntime& rt, SyncTrigger code) {
  if (rt.trigger) rt.trigger->send(static_cast<std::uint8_t>(code));
}

Result<EnginePtr> sync_runtime_engine(const SyncRuntime& rt) {
  if (!rt.engine) return AppError::other("sync is unavailable: no home or app data folder");
  return rt.engine;
}

// ---- binding ----

namespace {

void log_write(SyncEngine& e, const std::optional<std::string>& user, const std::vector<SyncLogEntry>& log) {
  if (!user) return;
  if (auto folder = sync_user_dir(e.appDataDir, *user)) (void)sync_log_write(*folder, log);
}

// Gives the vault keys only if the stored secret decodes to exactly Key32::kSize bytes and opens
// this header. Every other outcome, a keychain error included, yields none, which callers see as a
// locked vault.
std::optional<VaultKeys> keys_from_keychain(SyncEngine& e, const std::string& user_id, const VaultHeader& header) {
  const std::string account = vault_key_account(user_id, header.vaultId);
  auto secret = e.keyStore ? e.keyStore->get(account) : Result<std::optional<SecretString>>(std::optional<SecretString>{});
  if (!secret || !*secret) return std::nullopt;
  auto decoded = base64_decode((*secret)->view());
  if (!decoded) return std::nullopt;
  if (decoded->size() != Key32::kSize) {
    // Wipes the whole capacity, not just the size, so that bytes left beyond the end go too.
    sodium_memzero(decoded->data(), decoded->capacity());
    return std::nullopt;
  }
  Key32 key(*decoded);
  sodium_memzero(decoded->data(), decoded->capacity());
  auto opened = vault_keys_open(user_id, header, key);
  if (!opened) {
    // A key that no longer opens this vault is of no use to anyone.
    (void)e.keyStore->remove(account);
    return std::nullopt;
  }
  return std::move(*opened);
}

}  // namespace

// Does nothing when already bound to the same user, signed out included, unless the last read of
// the state file failed; then each call reads it again. The new state starts empty, so cached
// items, once-only warnings and the device mark do not pass from one account to another. The hold
// count lives outside the state and survives the swap.
bool sync_engine_attach(SyncEngine& e) {
  std::optional<std::string> user;
  if (auto u = api_current_user(*e.api); u && !u->id.empty()) user = u->id;
  {
    std::lock_guard lock(e.mu);
    if (e.state.attached && e.state.userId == user && !e.state.stateError) return false;
  }
  SyncEngineState fresh;
  fresh.attached = true;
  fresh.userId = user;
  if (user) {
    if (auto folder = sync_user_dir(e.appDataDir, *user)) {
      auto state = state_file_read(*folder);
      if (!state) fresh.stateError = state.error();
      StateFile file = state ? std::move(*state) : StateFile{};
      fresh.summary = state_file_summary(file);
      fresh.log = log_file_from_json(*folder);
      if (file.header) fresh.keys = keys_from_keychain(e, *user, *file.header);
    }
  }
  SyncEngineState old;
  {
    std::lock_guard lock(e.mu);
    old = std::move(e.state);
    e.state = std::move(fresh);
  }
  // What a pass logged for the account before it was replaced still goes to that account's file.
  if (old.logUnwritten) log_write(e, old.userId, old.log);
  return true;
}

std::optional<std::string> sync_engine_user(SyncEngine& e) {
  std::lock_guard lock(e.mu);
  return e.state.userId;
}

Result<std::string> sync_require_user(SyncEngine& e) {
  sync_engine_attach(e);
  auto u = sync_engine_user(e);
  if (!u) return AppError::text(ErrorCode::NotSignedIn);
  return *u;
}

// The order of checks matters. After a failed read the summary comes from an empty StateFile, so
// the read error must be reported before the header test, or the answer would be that no vault
// exists.
Result<VaultKeys> sync_require_keys(SyncEngine& e) {
  sync_engine_attach(e);
  std::lock_guard lock(e.mu);
  if (!e.state.userId) return AppError::text(ErrorCode::NotSignedIn);
  if (!e.state.keys && e.state.stateError) return *e.state.stateError;
  if (!e.state.keys) return AppError::text(e.state.summary.hasHeader ? ErrorCode::VaultLocked : ErrorCode::NoVault);
  return *e.state.keys;
}

void sync_engine_forget_keys(SyncEngine& e) {
  // Declared before the lock, so the old keys are destroyed only after the mutex is released. The
  // reset below is needed because a moved-from optional still counts as holding a value.
  std::optional<VaultKeys> dropped;
  std::lock_guard lock(e.mu);
  dropped = std::move(e.state.keys);
  e.state.keys.reset();
  e.state.items.reset();
}

// ---- log ----

void sync_log_append(SyncEngine& e, SyncLogLevel level, std::string message) {
  std::vector<SyncLogEntry> copy;
  std::optional<std::string> user;
  {
    std::lock_guard lock(e.mu);
    sync_log_push(e.state.log, level, std::move(message));
    if (e.logHolds > 0) {
      e.state.logUnwritten = true;
      return;
    }
    copy = e.state.log;
    user = e.state.userId;
  }
  log_write(e, user, copy);
}

SyncLogHold::SyncLogHold(SyncEngine& e) : e_(&e) {
  std::lock_guard lock(e.mu);
  ++e.logHolds;
}

// Clearing e_ makes a second call harmless, so an explicit release followed by the destructor
// lowers the count once.
void SyncLogHold::release() {
  if (!e_) return;
  SyncEngine& e = *e_;
  e_ = nullptr;
  std::vector<SyncLogEntry> copy;
  std::optional<std::string> user;
  {
    std::lock_guard lock(e.mu);
    // The decrement stands first so that it runs even with nothing to write. With two holds alive,
    // the first release goes from 2 to 1 and returns; the second reaches 0 and writes.
    if (--e.logHolds > 0 || !e.state.logUnwritten) return;
    e.state.logUnwritten = false;
    copy = e.state.log;
    user = e.state.userId;
  }
  log_write(e, user, copy);
}

void sync_log_flush(SyncEngine& e) {
  std::vector<SyncLogEntry> copy;
  std::optional<std::string> user;
  {
    std::lock_guard lock(e.mu);
    if (!e.state.logUnwritten) return;
    // The holds stay in force: an entry added later sets the mark again, and the last release
    // writes once more.
    e.state.logUnwritten = false;
    copy = e.state.log;
    user = e.state.userId;
  }
  log_write(e, user, copy);
}

// Remembers the finished text, so the same warning about another file is still logged. The lock
// must end before sync_log_append, which takes the same non-recursive mutex.
void sync_log_warn_once(SyncEngine& e, std::string text) {
  {
    std::lock_guard lock(e.mu);
    if (!e.state.warnedOnce.insert(text).second) return;
  }
  sync_log_append(e, SyncLogLevel::Warn, std::move(text));
}

// Surplus placeholders stay as they are and surplus arguments are ignored: "{} of {}" with only
// "3" gives "3 of {}". Inserted text is not scanned again, so a "{}" inside an argument is kept.
std::string sync_fill(std::string_view tmpl, const std::vector<std::string>& args) {
  std::string out;
  std::size_t arg = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && arg < args.size()) {
      out += args[arg++];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

void sync_log_tr(SyncEngine& e, SyncLogLevel level, const char* ru, const char* en, const std::vector<std::string>& args) {
  sync_log_append(e, level, sync_fill(tr(ru, en), args));
}

Status sync_state_save(SyncEngine& e, const std::filesystem::path& folder, StateFile& state) {
  // The file is written first, so a failed write leaves the summary in memory matching what was
  // there before.
  TV_CHECK(state_file_write(folder, state));
  auto summary = state_file_summary(state);
  std::lock_guard lock(e.mu);
  e.state.summary = std::move(summary);
  return {};
}

// ---- events ----

void sync_emit(SyncEngine& e, SyncEvent event) {
  SyncSink sink;
  {
    std::lock_guard lock(e.sink_mu);
    // Copied so that the sink runs without sink_mu, and replacing it meanwhile does not disturb
    // this call.
    sink = e.sink;
  }
  if (sink) sink(std::move(event));
}

bool sync_event_send(Channel& channel, const SyncEvent& event) { return channel.send(sync_event_to_json(event)); }

// A null channel or one whose send fails is dropped for good. The lock is held through all the
// sends.
void sync_event_sink(SyncRuntime& rt, const SyncEvent& event) {
  std::lock_guard lock(rt.subscribers_mu);
  std::vector<ChannelPtr> kept;
  for (auto& ch : rt.subscribers) {
    if (ch && sync_event_send(*ch, event)) kept.push_back(ch);
  }
  rt.subscribers = std::move(kept);
}

// ---- keychain ----

void vault_key_store(SyncEngine& e, const std::string& user_id, const std::string& vault_id, const Key32& key) {
  SecretString text = vault_key_secret_text(key);
  Status stored = e.keyStore ? e.keyStore->set(vault_key_account(user_id, vault_id), text.view())
                             : Status(AppError::text(ErrorCode::Keyring, "no keychain"));
  if (!stored) {
    sync_log_append(e, SyncLogLevel::Warn,
                    std::string(tr("Ключ хранилища не сохранён в системном хранилище паролей: ",
                                   "The vault key was not saved in the system keychain: ")) +
                        error_display(stored.error()));
  }
}

std::string vault_id_text(const ItemKeys& keys) { return uuid_text(keys.vaultId); }

}  // namespace tv
