#pragma once
// Commands over the SSH files: ssh_hosts, known_hosts_list, known_hosts_remove.

namespace tv {
class CommandTable;
void register_ssh_config_commands(CommandTable& table);
}  // namespace tv
