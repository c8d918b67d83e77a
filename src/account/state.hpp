#pragma once
// The sign-in in progress: its authorize URL (for reopening), the cancel handle that ends its
// wait for the browser, and the lock that lets one sign-in run at a time.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/async.hpp"

namespace tv {

class AccountState {
 public:
  std::mutex url_mu;
  std::optional<std::string> pending_url;
  // What the browser is started with: the listener's start address, or the authorize URL.
  std::optional<std::string> browser_url;

  std::mutex cancel_mu;
  AbortPtr cancel;

  AsyncMutex login_lock;
};

// Takes the stored cancel handle (leaving none) and fires it.
void account_login_cancel_pending(AccountState& state);

}  // namespace tv
