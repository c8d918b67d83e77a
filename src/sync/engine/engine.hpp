#pragma once
// The sync engine behind every sync and organization command and the background task: the
// account it is bound to, its locked state, the pass lock, the event sink, and the runtime that
// carries it (subscribers, the trigger channel, the watchers).

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/keychain.hpp"
#include "app/async.hpp"
#include "app/channel.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "app/sync_trigger.hpp"
#include "sync/records/kinds.hpp"
#include "sync/state/log_file.hpp"
#include "sync/state/own_writes.hpp"
#include "sync/state/state_file.hpp"
#include "vault/keys.hpp"

namespace tv {

struct SyncErrorInfo {
  std::string kind;
  std::string message;
  bool operator==(const SyncErrorInfo&) const = default;
};
SyncErrorInfo sync_error_info(const AppError& e);

enum class SyncStatus : std::uint8_t { SignedOut, NoVault, Locked, Idle, Syncing, Offline, Error };
enum class SyncItemStatus : std::uint8_t {
  Synced,
  LocalChanges,
  RemoteChanges,
  Conflict,
  Ask,
  ThisPcOnly,
  MissingLocal,
  DeletedElsewhere,
  NotSynced,  // the local copy is not read (a symbolic link, a file that does not read)
};
std::string_view sync_status_text(SyncStatus s);
std::string_view sync_item_status_text(SyncItemStatus s);

// Why an item is not synced: `symlink` with the link's path, or `unreadable` with the error.
struct SyncItemReason {
  std::string code;
  std::string path;
  std::string message;
};
SyncItemReason sync_item_reason(const AppError& e);

struct SyncItem {
  std::string id;
  SyncItemKind kind = SyncItemKind::SshConfig;
  std::string name;
  SyncItemStatus status = SyncItemStatus::Synced;
  SyncPolicy policy = SyncPolicy::Sync;
  std::optional<std::int64_t> updatedAt;
  std::optional<std::string> deviceName;
  std::optional<SyncItemReason> reason;  // for NotSynced
  // The item had a local copy when the list was computed (not shown).
  bool local = false;
};

struct SyncState {
  SyncStatus status = SyncStatus::SignedOut;
  std::optional<std::int64_t> lastSyncAt;
  std::optional<SyncErrorInfo> lastError;
  std::optional<SyncVaultInfo> vault;
  bool autoSync = false;
  std::vector<SyncItem> items;
  std::optional<std::string> identityFingerprint;
  // Set when the config's Include directives name more files than sync takes.
  struct IncludeCap {
    std::size_t limit = 0;
    std::size_t leftOut = 0;
  };
  std::optional<IncludeCap> includeCap;
};
Json sync_state_to_json(const SyncState& s);

// A progress report of a pass ("pull", "apply" or "push") or a state report.
struct SyncEvent {
  std::string stage;  // empty: a state report
  std::uint64_t done = 0, total = 0;
  std::optional<SyncState> state;
  static SyncEvent progress(std::string stage, std::uint64_t done, std::uint64_t total);
  static SyncEvent of_state(SyncState s);
};
Json sync_event_to_json(const SyncEvent& e);

struct SyncEngineState {
  bool attached = false;
  std::optional<std::string> userId;
  SyncSummary summary;
  std::optional<VaultKeys> keys;
  std::vector<SyncLogEntry> log;
  std::optional<SyncErrorInfo> lastError;
  std::optional<std::vector<SyncItem>> items;
  // Computed with `items`: how many included config files the item list leaves out.
  std::size_t includeLeftOut = 0;
  std::set<std::string> conflictIds;
  std::set<std::string> warnedOnce;
  bool syncing = false;
  bool vaultChecked = false;
  // The last look-up of the vault header failed (and none has answered since): whether a
  // vault exists is not known, so the status must not say there is none.
  std::optional<SyncErrorInfo> vaultCheckError;
  std::optional<std::uint64_t> deviceRegistered;
  // state.json could not be read when the engine bound to the account: what every vault
  // command and the status report until it reads again.
  std::optional<AppError> stateError;
  // Log entries were added while a SyncLogHold kept log.json from being written.
  bool logUnwritten = false;
};

using SyncSink = std::function<void(SyncEvent)>;

class SyncEngine {
 public:
  SyncEngine(std::filesystem::path home, std::filesystem::path app_data, std::string device_name,
             std::shared_ptr<KeyStore> key_store, ApiPtr api, std::shared_ptr<OwnWrites> own_writes);

  const std::filesystem::path homeDir, appDataDir;
  const std::string deviceName;
  const std::shared_ptr<KeyStore> keyStore;
  const ApiPtr api;
  const std::shared_ptr<OwnWrites> ownWrites;

  // Held only for short copies and updates, never across files, the keychain, the network or
  // an await; the pass lock, where both are held, is taken first.
  mutable std::mutex mu;
  SyncEngineState state;
  // One pass (or other vault-changing operation) at a time.
  AsyncMutex passLock;
  std::mutex sink_mu;
  SyncSink sink;
  // Serialises every read-compare-write of orgs.json.
  std::mutex org_pins_lock;
  // Under `mu`: the SyncLogHolds alive now.
  int logHolds = 0;
};
using EnginePtr = std::shared_ptr<SyncEngine>;

// While one is alive (a pass), log entries go to the in-memory log only; log.json is written
// once, with all of them, when the last one is released. A pass that receives thousands of items
// thus writes the file once, not once per item.
class SyncLogHold {
 public:
  explicit SyncLogHold(SyncEngine& e);
  ~SyncLogHold() { release(); }
  SyncLogHold(const SyncLogHold&) = delete;
  SyncLogHold& operator=(const SyncLogHold&) = delete;
  void release();

 private:
  SyncEngine* e_;
};

// The background task's wake-up codes: unbounded, never blocking, dropped once closed.
class TriggerChannel {
 public:
  void send(std::uint8_t code);
  // The next code; none once the channel is closed and drained.
  asio::awaitable<std::optional<std::uint8_t>> receive();
  // The next code within `limit`; none on time-out too (`timed_out` says which).
  asio::awaitable<std::optional<std::uint8_t>> receive_for(std::chrono::steady_clock::duration limit, bool& timed_out);
  // Every code waiting now, without waiting.
  std::vector<std::uint8_t> drain();
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::uint8_t> queue_;
  bool closed_ = false;
  std::shared_ptr<Settle<bool>> waiter_;
};

struct SyncRuntime {
  SyncRuntime() = default;
  SyncRuntime(const SyncRuntime&) = delete;
  SyncRuntime& operator=(const SyncRuntime&) = delete;
  // The background task ends with its channel.
  ~SyncRuntime() {
    if (trigger) trigger->close();
  }
  std::mutex subscribers_mu;
  std::vector<ChannelPtr> subscribers;  // at most kMaxSubscribers
  std::shared_ptr<TriggerChannel> trigger;
  EnginePtr engine;  // none without a home or app data folder
  // Creates the file watchers that are missing and possible; installed by the composition root.
  std::function<void()> watchers_ensure;
};
using RuntimePtr = std::shared_ptr<SyncRuntime>;
inline constexpr std::size_t kMaxSubscribers = 8;

// The runtime in start-up order: trigger channel, subscribers, the engine (when both folders
// resolved), the event sink into the subscribers.
RuntimePtr sync_runtime_new(const Result<std::filesystem::path>& home, const Result<std::filesystem::path>& app_data,
                            std::string device_name, std::shared_ptr<KeyStore> key_store, ApiPtr api,
                            std::shared_ptr<OwnWrites> own_writes);
void sync_send_trigger(SyncRuntime& rt, SyncTrigger code);

Result<EnginePtr> sync_runtime_engine(const SyncRuntime& rt);
// Binds the engine to the signed-in account; true when the state was replaced.
bool sync_engine_attach(SyncEngine& e);
std::optional<std::string> sync_engine_user(SyncEngine& e);
Result<std::string> sync_require_user(SyncEngine& e);
Result<VaultKeys> sync_require_keys(SyncEngine& e);
// Drops the unlocked keys and the item cache.
void sync_engine_forget_keys(SyncEngine& e);

void sync_log_append(SyncEngine& e, SyncLogLevel level, std::string message);
void sync_log_warn_once(SyncEngine& e, std::string text);
// Writes log.json now with what a SyncLogHold kept back, for an entry that must not be lost to a
// kill before the hold ends.
void sync_log_flush(SyncEngine& e);
// The template with each "{}" filled in order.
std::string sync_fill(std::string_view tmpl, const std::vector<std::string>& args);
// Appends the Russian or the English text (by the interface language), filled.
void sync_log_tr(SyncEngine& e, SyncLogLevel level, const char* ru, const char* en,
                 const std::vector<std::string>& args = {});
Status sync_state_save(SyncEngine& e, const std::filesystem::path& folder, StateFile& state);

void sync_emit(SyncEngine& e, SyncEvent event);
bool sync_event_send(Channel& channel, const SyncEvent& event);
// Delivers to every subscriber and keeps those whose delivery worked.
void sync_event_sink(SyncRuntime& rt, const SyncEvent& event);

// The status snapshot (binds first) and the item list behind it.
SyncState sync_state_build(SyncEngine& e);
void sync_items_status(SyncEngine& e);

// The keychain entry of the vault key; a failure only logs a warning.
void vault_key_store(SyncEngine& e, const std::string& user_id, const std::string& vault_id_text, const Key32& key);

// The item keys' vault id as lower-case hyphenated text.
std::string vault_id_text(const ItemKeys& keys);

}  // namespace tv
