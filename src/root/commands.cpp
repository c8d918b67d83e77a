// The composition root's table of the commands that exist in this build: each subsystem
// registers its own here.
#include "account/commands.hpp"
#include "app/dispatcher.hpp"
#include "app/settings.hpp"
#include "diag/commands.hpp"
#include "fs/commands.hpp"
#include "platform/commands.hpp"
#include "root/open_url.hpp"
#include "ssh/commands.hpp"
#include "ssh/config/commands.hpp"
#include "ssh/keys/commands.hpp"
#include "ssh/sftp/commands.hpp"
#include "ssh/stats/sample.hpp"
#include "stores/commands.hpp"
#include "sync/engine/commands.hpp"
#include "transfer/commands.hpp"
#include "update/commands.hpp"
#include "vault/org/commands.hpp"
#include "wt/commands.hpp"

namespace tv {

// The first call builds the table, and the language runs a static local's initializer once even
// when several threads arrive together; later calls return the same object. A registering function
// must not call command_table() itself, since re-entering the initializer is undefined. The table
// is never deleted, so a reference to it stays valid even while other statics are destroyed at
// exit.
CommandTable& command_table() {
  static CommandTable* table = [] {
    auto* t = new CommandTable;
    register_link_commands(*t);
    register_settings_commands(*t);
    register_ssh_config_commands(*t);
    register_ssh_commands(*t);
    register_ssh_stats_commands(*t);
    register_ssh_keys_commands(*t);
    register_stores_commands(*t);
    register_fs_commands(*t);
    register_sftp_commands(*t);
    register_transfer_commands(*t);
    register_diag_commands(*t);
    register_wt_commands(*t);
    register_update_commands(*t);
    register_account_commands(*t);
    register_platform_commands(*t);
    register_sync_commands(*t);
    register_org_commands(*t);
    return t;
  }();
  return *table;
}

}  // namespace tv
