#pragma once
// The sync engine as the organization commands reach it: one bound account, one set of unlocked
// keys, one pass lock, one log and one table of own writes for both.

#include "sync/engine/engine.hpp"
#include "vault/org/engine.hpp"

namespace tv {

class SyncOrgEngine final : public OrgEngine {
 public:
  explicit SyncOrgEngine(EnginePtr engine) : e_(std::move(engine)) {}

  ApiPtr api() const override { return e_->api; }
  void attach() override { sync_engine_attach(*e_); }
  std::optional<std::string> user() override { return sync_engine_user(*e_); }
  std::optional<VaultKeys> account_keys() override;
  bool account_has_no_vault() override;
  AsyncMutex& pass_lock() override { return e_->passLock; }
  std::mutex& pins_lock() override { return e_->org_pins_lock; }
  Result<std::filesystem::path> user_dir(std::string_view user_id) override;
  SyncFolders folders() const override { return SyncFolders{e_->homeDir, e_->appDataDir}; }
  OwnWrites& own_writes() override { return *e_->ownWrites; }
  void log_append(SyncLogLevel level, std::string text) override { sync_log_append(*e_, level, std::move(text)); }
  void log_warn_once(std::string text) override { sync_log_warn_once(*e_, std::move(text)); }
  asio::awaitable<Result<std::vector<WireItem>>> pull_all(const ItemKeys& keys) override;
  asio::awaitable<Status> ensure_device() override;
  void forget_device() override;

 private:
  EnginePtr e_;
};

}  // namespace tv
