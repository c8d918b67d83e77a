/*
 * Declares one function, which takes the command table by reference.
 */
#pragma once

namespace tv {

class CommandTable;
void register_diag_commands(CommandTable& table);

}  // namespace tv
