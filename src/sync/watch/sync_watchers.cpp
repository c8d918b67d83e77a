/*
 * Reduces each batch of file changes to at most one sync trigger and fills the two watcher slots.
 * sync_watchers_ensure can be called repeatedly and works under the slot's mutex; the handler
 * later runs on a watcher's own thread and uses only what it was given, so it takes no lock.
 */
#include "sync/watch/sync_watchers.hpp"

#include <sys/stat.h>

namespace tv {

namespace fs = std::filesystem;

bool watch_filter_any(const fs::path&) { return true; }

bool watch_filter_known_hosts(const fs::path& path) { return path.filename() == "known_hosts"; }

namespace {

bool skipped(WatchFilter filter, const OwnWrites& own, const fs::path& p) {
  if (!filter(p)) return true;
  // Every component is compared, so a file at any depth below a backup folder is skipped.
  for (const auto& part : p) {
    if (part == ".ovd-backup") return true;
  }
  if (p.filename().native().find(".ovd-tmp-") != std::string::npos) return true;
  return own.is_own(p);
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void sync_watch_handler(WatchFilter filter, const OwnWrites& own, const SyncTriggerSend& send,
                        const WatchBatch& batch) {
  if (!batch.errors.empty()) return;
  for (const auto& p : batch.paths) {
    if (skipped(filter, own, p)) continue;
    send(SyncTrigger::FilesChanged);
    return;
  }
}

void sync_watchers_ensure(SyncWatchers& watchers, const SyncFolders& folders, std::shared_ptr<const OwnWrites> own,
                          SyncTriggerSend send) {
  std::lock_guard lock(watchers.mu);
  auto make = [&](const fs::path& dir, bool recursive, WatchFilter filter) -> std::unique_ptr<DebouncedWatcher> {
    if (!is_dir(dir)) return nullptr;
    DebouncedWatcher::Options options;
    options.recursive = recursive;
    options.debounce = watchers.debounce;
    // Captured by value because the handler outlives this call; the shared pointer keeps the
    // own-writes record alive as long as the watcher.
    auto w = DebouncedWatcher::start(dir, options, [filter, own, send](const WatchBatch& batch) {
      sync_watch_handler(filter, *own, send, batch);
    });
    return w ? std::move(w).value() : nullptr;
  };
  if (!watchers.ssh) watchers.ssh = make(folders.ssh_dir(), true, watch_filter_any);
  if (!watchers.app_data) watchers.app_data = make(folders.appData, false, watch_filter_known_hosts);
}

}  // namespace tv
