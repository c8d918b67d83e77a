/*
 * Passes the organization code's calls to the shared engine, locking its mutex for each direct
 * read of the state and returning copies, so an answer may be outdated as soon as it arrives.
 */
#include "sync/engine/org_engine.hpp"

#include "sync/engine/feed.hpp"
#include "sync/engine/mirror.hpp"

namespace tv {

std::optional<VaultKeys> SyncOrgEngine::account_keys() {
  std::lock_guard lock(e_->mu);
  return e_->state.keys;
}

bool SyncOrgEngine::account_has_no_vault() {
  std::lock_guard lock(e_->mu);
  const auto& st = e_->state;
  // A state that could not be read or is not attached yet does not count as having no vault.
  return st.attached && st.userId && !st.keys && !st.stateError && !st.summary.hasHeader;
}

Result<std::filesystem::path> SyncOrgEngine::user_dir(std::string_view user_id) {
  return sync_user_dir(e_->appDataDir, user_id);
}

asio::awaitable<Result<std::vector<WireItem>>> SyncOrgEngine::pull_all(const ItemKeys& keys) {
  // An organization vault is read whole into a mirror that lives only for this call.
  Mirror mirror;
  TV_CO_CHECK(co_await sync_pull_changes(e_, keys, mirror));
  std::vector<WireItem> out;
  out.reserve(mirror.items.size());
  // Comes out in item id order, deletion marks included, so callers must check `deleted`.
  for (auto& [id, b] : mirror.items) {
    WireItem w;
    w.itemId = id;
    w.revision = b.revision;
    w.seq = b.seq;
    w.ciphertext = std::move(b.ciphertext);
    w.keyVersion = b.keyVersion;
    w.deleted = b.deleted;
    w.deviceId = std::move(b.deviceId);
    out.push_back(std::move(w));
  }
  co_return out;
}

asio::awaitable<Status> SyncOrgEngine::ensure_device() { co_return co_await sync_ensure_device(e_); }

void SyncOrgEngine::forget_device() { sync_forget_device(*e_); }

}  // namespace tv
