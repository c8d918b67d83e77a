#pragma once
// The two watchers that wake the background sync task when synced files change outside the
// program: ~/.ssh with its subfolders, and the program's own known_hosts in the application data
// folder. Their handler drops the program's own writes, backups and temporary files.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/sync_trigger.hpp"
#include "sync/records/local_read.hpp"
#include "sync/state/own_writes.hpp"
#include "sync/watch/debounced_watcher.hpp"

namespace tv {

using WatchFilter = bool (*)(const std::filesystem::path&);
bool watch_filter_any(const std::filesystem::path& path);
// The last component is exactly "known_hosts".
bool watch_filter_known_hosts(const std::filesystem::path& path);

// Sends one trigger on the background task's channel.
using SyncTriggerSend = std::function<void(SyncTrigger)>;

// One batch: watcher errors are dropped; at the first path that the filter accepts, that lies
// in no ".ovd-backup" folder, is no temporary file of the atomic writer and does not hold what
// the sync itself last wrote there, FilesChanged is sent once and the rest is not examined.
void sync_watch_handler(WatchFilter filter, const OwnWrites& own, const SyncTriggerSend& send,
                        const WatchBatch& batch);

// The watchers slot of the sync runtime: each watcher is created once, when its folder exists,
// and then kept (it watches its folder again itself when the folder is removed and re-created).
struct SyncWatchers {
  std::mutex mu;
  std::unique_ptr<DebouncedWatcher> ssh;
  std::unique_ptr<DebouncedWatcher> app_data;
  std::chrono::milliseconds debounce{3000};
};

// Creates the watchers that are missing and possible; one that cannot be created is tried again
// at the next call.
void sync_watchers_ensure(SyncWatchers& watchers, const SyncFolders& folders, std::shared_ptr<const OwnWrites> own,
                          SyncTriggerSend send);

}  // namespace tv
