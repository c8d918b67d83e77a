#pragma once
// Registers the session commands: ssh_connect, ssh_disconnect, ssh_answer and the terminals.

namespace tv {

class CommandTable;
void register_ssh_commands(CommandTable& table);

}  // namespace tv
