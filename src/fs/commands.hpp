#pragma once

namespace tv {

class CommandTable;

// fs_home, fs_list, fs_create_dir, fs_rename, fs_trash, fs_delete_permanently, fs_open,
// fs_reveal, fs_volumes, fs_watch, fs_unwatch.
void register_fs_commands(CommandTable& table);

}  // namespace tv
