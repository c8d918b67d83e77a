#pragma once
#include "app/dispatcher.hpp"

namespace tv {
// account_state, account_login, account_login_cancel, account_login_reopen, account_logout,
// account_set_server.
void register_account_commands(CommandTable& table);
}  // namespace tv
