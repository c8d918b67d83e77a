#pragma once

namespace tv {

class CommandTable;

// app_check_update and app_install_update.
void register_update_commands(CommandTable& table);

}  // namespace tv
