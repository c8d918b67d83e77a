/*
 * Keeps the account state that organization commands share and does their feed reads and device
 * registration. attach() decides whose state is held, and a change of user drops the keys, the log
 * and the registration mark together. One mutex guards that state and is released before requests
 * and file writes, which is why several methods copy what they need first.
 */
#include "vault/org/engine.hpp"

#include <map>

#include "api/devices.hpp"
#include "sync/state/state_file.hpp"

namespace tv {

Result<OrgEnginePtr> org_runtime_engine(const OrgRuntime& runtime) {
  if (!runtime.engine) return AppError::other("sync is unavailable: no home or app data folder");
  return runtime.engine;
}

StandaloneOrgEngine::StandaloneOrgEngine(ApiPtr api, std::filesystem::path home, std::filesystem::path data_dir)
    : api_(std::move(api)), home_(std::move(home)), data_dir_(std::move(data_dir)) {}

void StandaloneOrgEngine::attach() {
  auto current = api_current_user(*api_);
  std::optional<std::string> id;
  // An empty id counts as nobody signed in.
  if (current && !current->id.empty()) id = current->id;
  std::lock_guard lock(mu_);
  // Attaching the same user again changes nothing, so unlocked keys survive repeated calls.
  if (id != bound_) {
    bound_ = std::move(id);
    keys_.reset();
    log_.clear();
    registered_generation_.reset();
  }
}

std::optional<std::string> StandaloneOrgEngine::user() {
  std::lock_guard lock(mu_);
  return bound_;
}

std::optional<VaultKeys> StandaloneOrgEngine::account_keys() {
  std::lock_guard lock(mu_);
  // The owner is compared as well, because set_account_keys stores whatever it is given: keys
  // opened for another user are not handed out.
  if (!bound_ || !keys_ || keys_->owner != *bound_) return std::nullopt;
  return keys_;
}

void StandaloneOrgEngine::set_account_keys(std::optional<VaultKeys> keys) {
  std::lock_guard lock(mu_);
  keys_ = std::move(keys);
}

Result<std::filesystem::path> StandaloneOrgEngine::user_dir(std::string_view user_id) {
  return sync_user_dir(data_dir_, user_id);
}

void StandaloneOrgEngine::log_append(SyncLogLevel level, std::string text) {
  std::optional<std::string> user;
  std::vector<SyncLogEntry> on_disk;
  {
    std::lock_guard lock(mu_);
    sync_log_push(log_, level, text);
    user = bound_;
  }
  if (!user) return;
  // The file is written outside the lock; a log that cannot be written loses only the entry.
  auto folder = sync_user_dir(data_dir_, *user);
  if (!folder) return;
  std::lock_guard file_lock(log_file_mu_);
  on_disk = log_file_from_json(*folder);
  sync_log_push(on_disk, level, std::move(text));
  (void)sync_log_write(*folder, on_disk);
}

void StandaloneOrgEngine::log_warn_once(std::string text) {
  {
    std::lock_guard lock(mu_);
    // The lock ends with this block because log_append takes the same non-recursive mutex.
    if (!warned_.insert(text).second) return;
  }
  log_append(SyncLogLevel::Warn, std::move(text));
}

std::vector<SyncLogEntry> StandaloneOrgEngine::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

asio::awaitable<Result<std::vector<WireItem>>> StandaloneOrgEngine::pull_all(const ItemKeys& keys) {
  if (!keys.scope.org_id) co_return AppError::other("not an organization vault");
  const std::string org = *keys.scope.org_id;
  std::map<std::string, WireItem> latest;
  std::int64_t cursor = 0;
  // A feed that stops advancing ends the walk instead of looping on one page.
  for (;;) {
    TV_CO_TRY(Page page, co_await sync_api_pull_page(api_, org, cursor, 200));
    // Pages are read in feed order, so a later entry for an item replaces an earlier one. The map
    // also leaves the result sorted by item id.
    for (auto& item : page.items) {
      std::string id = item.itemId;
      latest.insert_or_assign(std::move(id), std::move(item));
    }
    // With the cursor at 200, a page that claims more but again gives nextSeq 200 ends the loop.
    if (!page.hasMore || page.nextSeq <= cursor) break;
    cursor = page.nextSeq;
  }
  std::vector<WireItem> out;
  out.reserve(latest.size());
  for (auto& [id, item] : latest) out.push_back(std::move(item));
  co_return out;
}

asio::awaitable<Status> StandaloneOrgEngine::ensure_device() {
  // The generation is read before the request. If the sign-in changes while it runs, the old
  // number is stored, no longer matches, and the next call registers again.
  const std::uint64_t generation = api_->account_generation.load();
  {
    std::lock_guard lock(mu_);
    // An empty optional equals no number, so the first call and the one after forget_device go on
    // to register.
    if (registered_generation_ == generation) co_return Status{};
  }
  TV_CO_CHECK(co_await api_register_device(api_));
  std::lock_guard lock(mu_);
  registered_generation_ = generation;
  co_return Status{};
}

void StandaloneOrgEngine::forget_device() {
  std::lock_guard lock(mu_);
  registered_generation_.reset();
}

}  // namespace tv
