// The table of the commands that exist in this build. Each subsystem adds its own.
#include "app/dispatcher.hpp"
#include "app/links.hpp"
#include "app/settings.hpp"
#include "diag/mod.hpp"
#include "fs/commands.hpp"
#include "ssh/config_commands.hpp"
#include "ssh/keys_commands.hpp"
#include "ssh/mod.hpp"
#include "ssh/sftp/commands.hpp"
#include "ssh/stats.hpp"
#include "stores/commands.hpp"
#include "wt/mod.hpp"

namespace tv {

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
    register_diag_commands(*t);
    register_wt_commands(*t);
    return t;
  }();
  return *table;
}

}  // namespace tv
