/*
 * Declares the link command's registration; a forward-declared CommandTable is enough here.
 */
#pragma once

namespace tv {

class CommandTable;
void register_link_commands(CommandTable& table);

}  // namespace tv
