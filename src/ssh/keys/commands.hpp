#pragma once
// Commands of the config editor and the key manager: ssh_config_read, ssh_config_write,
// ssh_keys_list, ssh_key_generate, ssh_key_delete.

namespace tv {
class CommandTable;
void register_ssh_keys_commands(CommandTable& table);
}  // namespace tv
