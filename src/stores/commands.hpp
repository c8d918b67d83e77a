#pragma once

namespace tv {

class CommandTable;

// snippets_list, snippets_save, snippets_delete, terminal_settings_get, terminal_settings_set,
// hosts_meta_get, hosts_meta_set_host, hosts_meta_set_groups.
void register_stores_commands(CommandTable& table);

}  // namespace tv
