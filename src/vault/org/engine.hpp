#pragma once
// What the organization commands need of the sync engine: the bound account and its unlocked
// keys, the pass lock and the pins lock, the sync log, the folders, the change-feed pull and
// the device registration before vault writes. The sync engine provides it; `OrgRuntime` is
// the shared state through which the commands reach it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "app/async.hpp"
#include "app/result.hpp"
#include "vault/keys.hpp"
#include "sync/api/items.hpp"
#include "sync/records/local_read.hpp"
#include "sync/state/log_file.hpp"
#include "sync/state/own_writes.hpp"
#include "vault/org/api.hpp"

namespace tv {

class OrgEngine {
 public:
  virtual ~OrgEngine() = default;
  virtual ApiPtr api() const = 0;
  // Binds the engine to the signed-in account (a new account drops the old one's keys).
  virtual void attach() = 0;
  // The bound account's user id; none when bound to nobody.
  virtual std::optional<std::string> user() = 0;
  // A copy of the bound account's unlocked keys; none when locked or bound to nobody.
  virtual std::optional<VaultKeys> account_keys() = 0;
  // Whether the bound account is known to have no sync vault (so no identity that could open a
  // wrap of an organization key); false when unknown.
  virtual bool account_has_no_vault() { return false; }
  // Serialises the commands that change a vault, the sync state or local files.
  virtual AsyncMutex& pass_lock() = 0;
  // Serialises every read-compare-write of orgs.json; never held across a request.
  virtual std::mutex& pins_lock() = 0;
  // The account's sync folder (where orgs.json lives).
  virtual Result<std::filesystem::path> user_dir(std::string_view user_id) = 0;
  virtual SyncFolders folders() const = 0;
  // The files the sync wrote itself, so their change events start no pass.
  virtual OwnWrites& own_writes() = 0;
  virtual void log_append(SyncLogLevel level, std::string text) = 0;
  // A warning written the first time its text is seen in this engine's lifetime.
  virtual void log_warn_once(std::string text) = 0;
  // Every item of an organization vault's feed as it stands, read from cursor 0.
  virtual asio::awaitable<Result<std::vector<WireItem>>> pull_all(const ItemKeys& keys) = 0;
  // Registers this device before a vault write, unless it is known to be registered.
  virtual asio::awaitable<Status> ensure_device() = 0;
  // A vault write was answered `revoked`: the next ensure_device registers again.
  virtual void forget_device() = 0;
};

using OrgEnginePtr = std::shared_ptr<OrgEngine>;

// The shared state of the organization commands; no engine when the home or application data
// folder did not resolve.
struct OrgRuntime {
  OrgEnginePtr engine;
};

// The engine of the runtime, or kind `other` "sync is unavailable: no home or app data folder".
Result<OrgEnginePtr> org_runtime_engine(const OrgRuntime& runtime);

// The engine the organization commands run on until the sync engine takes its place: it binds to
// the signed-in user of the client, appends to the account's log.json, reads the feed page by page
// and registers the device once per sign-in. Its keys are set by whoever unlocks the vault.
class StandaloneOrgEngine final : public OrgEngine {
 public:
  StandaloneOrgEngine(ApiPtr api, std::filesystem::path home, std::filesystem::path data_dir);

  ApiPtr api() const override { return api_; }
  void attach() override;
  std::optional<std::string> user() override;
  std::optional<VaultKeys> account_keys() override;
  AsyncMutex& pass_lock() override { return pass_lock_; }
  std::mutex& pins_lock() override { return pins_mu_; }
  Result<std::filesystem::path> user_dir(std::string_view user_id) override;
  SyncFolders folders() const override { return SyncFolders{home_, data_dir_}; }
  OwnWrites& own_writes() override { return own_writes_; }
  void log_append(SyncLogLevel level, std::string text) override;
  void log_warn_once(std::string text) override;
  asio::awaitable<Result<std::vector<WireItem>>> pull_all(const ItemKeys& keys) override;
  asio::awaitable<Status> ensure_device() override;
  void forget_device() override;

  // The unlocked keys of the bound account (they are dropped when another account binds).
  void set_account_keys(std::optional<VaultKeys> keys);
  // The log entries written since the engine bound to its account.
  std::vector<SyncLogEntry> log() const;

 private:
  ApiPtr api_;
  std::filesystem::path home_, data_dir_;
  std::mutex log_file_mu_;  // one read-append-write of log.json at a time
  mutable std::mutex mu_;  // the state below
  std::optional<std::string> bound_;
  std::optional<VaultKeys> keys_;
  std::vector<SyncLogEntry> log_;
  std::set<std::string> warned_;
  std::optional<std::uint64_t> registered_generation_;
  AsyncMutex pass_lock_;
  std::mutex pins_mu_;
  OwnWrites own_writes_;
};

}  // namespace tv
