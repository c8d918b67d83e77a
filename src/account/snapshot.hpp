#pragma once
// The account status record every account command answers.

#include "api/client.hpp"
#include "app/json.hpp"
#include "platform/view_state.hpp"

namespace tv {

struct AccountSnapshot {
  bool signed_in = false;
  std::optional<AccountUser> user;
  std::string server;
  std::string device_id;
  std::string device_name;
};

AccountSnapshot account_snapshot(const ApiClient& api);
Json account_snapshot_to_json(const AccountSnapshot& s);

// After every sign-in and sign-out: the sync engine is re-bound and woken.
void sync_on_account_change();
// After every change of account or server: the service panel closes a panel that does not
// belong to the account now signed in.
void platform_view_sync_account(const ViewPtr& view, const ApiClient& api);

}  // namespace tv
