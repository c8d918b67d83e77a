#pragma once
// The process-wide locks of the three catalogue files. Each guards its file, not data in memory;
// none is re-entrant, and nobody holds two of them at once.

#include <mutex>

namespace tv {

// snippets.json: held by snippets_load for one read, and by every read-modify-write of the list.
std::mutex& snippets_lock();
// hosts-meta.json: held by hosts_meta_load for one read, and from read to write by every change.
std::mutex& hosts_meta_lock();
// terminal-settings.json: taken only inside terminal_settings_read and terminal_settings_write.
std::mutex& terminal_settings_lock();

}  // namespace tv
