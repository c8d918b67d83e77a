#pragma once
// A debounced file-system watcher over inotify: it collects the changed paths of a folder (and,
// when recursive, of every folder below it, new ones included) and hands them over as one batch
// once they have been quiet for the debounce time, on a thread of its own. A watched folder that
// is removed is watched again as soon as it exists again, and its re-creation is a change.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace tv {

struct WatchBatch {
  std::vector<std::filesystem::path> paths;  // changed paths, each once, in order of first change
  std::vector<std::string> errors;           // or the watcher's errors (then paths is empty)
};

class DebouncedWatcher {
 public:
  using Handler = std::function<void(const WatchBatch&)>;

  struct Options {
    bool recursive = false;
    std::chrono::milliseconds debounce{3000};
    // How often a removed folder is looked for again.
    std::chrono::milliseconds rearm_poll{500};
  };

  // Starts watching an existing folder; fails when it is no folder or cannot be watched.
  static Result<std::unique_ptr<DebouncedWatcher>> start(const std::filesystem::path& folder, Options options,
                                                         Handler handler);
  // Stops the thread and waits for it (a batch being handled is finished first).
  ~DebouncedWatcher();
  DebouncedWatcher(const DebouncedWatcher&) = delete;
  DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

  struct Core;

 private:
  explicit DebouncedWatcher(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace tv
