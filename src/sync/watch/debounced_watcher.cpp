/*
 * Collects inotify events into debounced batches on one background thread. start() opens the
 * descriptors and sets the first watches on the caller's thread, then run() takes over: it polls,
 * turns events into pending paths and calls the handler itself. The watch map and pending lists
 * therefore need no lock; after the start, other threads touch only the stop flag, the eventfd and
 * the thread handle. While the root is gone, the loop wakes at intervals to look for it and sets
 * up its watches afresh.
 */
#include "sync/watch/debounced_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <thread>

#include "app/error.hpp"
#include "app/text.hpp"

namespace tv {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes the kernel refuse anything but a folder, even if the path was replaced after an
// is_dir check.
constexpr std::uint32_t kMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool is_dir_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

struct DebouncedWatcher::Core {
  fs::path root;
  Options options;
  Handler handler;
  int inotify = -1;
  int wake = -1;
  std::atomic<bool> stop{false};
  std::thread thread;

  // Events carry only the descriptor, so this map is what turns them back into paths.
  std::map<int, fs::path> dirs;  // watch descriptor -> folder
  int root_wd = -1;
  bool root_gone = false;

  // The vector keeps the order of first change; the set beside it keeps out duplicates. Both are
  // emptied together.
  std::vector<fs::path> pending;
  std::set<fs::path> pending_set;
  std::chrono::steady_clock::time_point last_change{};

  // Descriptors still at -1 are skipped, so start() can give up at any step. A started thread must
  // have ended before this runs.
  ~Core() {
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  // A repeated path is not added again but still restarts the quiet time: with a 3000 ms debounce,
  // changes at 0 s and 2 s are delivered at about 5 s.
  void note(const fs::path& p) {
    if (pending_set.insert(p).second) pending.push_back(p);
    last_change = std::chrono::steady_clock::now();
  }

  // Watches one folder; for a recursive watcher also every folder below it (links not
  // followed). With `report`, what is found below is noted as changed: it appeared while nobody
  // watched.
  bool add_tree(const fs::path& dir, bool report, std::string* error) {
    const int wd = ::inotify_add_watch(inotify, dir.c_str(), kMask);
    if (wd < 0) {
      if (error) *error = "watch " + path_text(dir) + ": " + os_error_text(errno);
      return false;
    }
    dirs[wd] = dir;
    if (dir == root) root_wd = wd;
    if (!report && !options.recursive) return true;
    std::error_code ec;
    // Listed only once the watch is in place: an entry created meanwhile appears in the listing,
    // as an event, or both, and is not missed.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path child = it->path();
      if (report) note(child);
      // A subfolder that cannot be watched, perhaps already deleted, does not fail the whole tree;
      // only the top folder's failure is returned.
      if (options.recursive && is_dir_no_follow(child)) add_tree(child, report, nullptr);
    }
    return true;
  }

  void handle_event(const inotify_event& ev) {
    // Must come before the lookup, because an overflow event has descriptor -1 and belongs to no
    // folder.
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost: everything directly in the folder may have changed.
      note(root);
      std::error_code ec;
      for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) note(it->path());
      return;
    }
    auto it = dirs.find(ev.wd);
    if (it == dirs.end()) return;
    const fs::path dir = it->second;
    // The kernel has dropped this watch, for example because the folder was deleted, so its
    // descriptor will report nothing more.
    if (ev.mask & IN_IGNORED) {
      dirs.erase(it);
      if (ev.wd == root_wd) {
        root_wd = -1;
        root_gone = true;
        note(root);
      }
      return;
    }
    if (ev.len > 0 && ev.name[0] != '\0') {
      const fs::path p = dir / ev.name;
      note(p);
      // Files may have been put into a new folder before its watch existed, so its present
      // contents are reported as changes too.
      if (options.recursive && (ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
        add_tree(p, true, nullptr);
      }
    } else {
      note(dir);
      if (ev.wd == root_wd && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        // The folder went away (or moved): drop its watches and wait for it to come back.
        for (const auto& [wd, _] : dirs) ::inotify_rm_watch(inotify, wd);
        // A watch follows a moved folder, so keeping it would report changes under the old path.
        // Events still queued for the removed descriptors now find no entry and are ignored.
        dirs.clear();
        root_wd = -1;
        root_gone = true;
      }
    }
  }

  // If watching fails, root_gone stays set and the next round tries again. The root itself is
  // noted so that even an empty re-created folder yields a batch.
  void try_rearm() {
    if (!root_gone || !is_dir(root)) return;
    if (add_tree(root, true, nullptr)) {
      root_gone = false;
      note(root);
    }
  }

  void deliver() {
    WatchBatch batch;
    batch.paths = std::move(pending);
    pending.clear();
    pending_set.clear();
    handler(batch);
  }

  void deliver_error(std::string text) {
    WatchBatch batch;
    batch.errors.push_back(std::move(text));
    handler(batch);
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    alignas(inotify_event) char buf[64 * 1024];
    while (!stop) {
      int timeout = -1;
      if (!pending.empty()) {
        const auto due = last_change + options.debounce;
        // Rounded up, since 0.4 ms left would otherwise become 0 and make the loop spin until due.
        // The floor of 0 matters because poll takes a negative timeout as waiting forever.
        timeout = static_cast<int>(std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count()));
      }
      if (root_gone) {
        const int poll_ms = static_cast<int>(options.rearm_poll.count());
        // The earlier deadline wins: with 2000 ms of quiet time left and a 500 ms rearm interval,
        // poll waits 500 ms.
        timeout = timeout < 0 ? poll_ms : std::min(timeout, poll_ms);
      }
      pollfd fds[2] = {{wake, POLLIN, 0}, {inotify, POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout);
      if (stop) return;
      if (n < 0) {
        if (errno == EINTR) continue;
        deliver_error(os_error_text(errno));
        std::this_thread::sleep_for(options.rearm_poll);
        continue;
      }
      if (n > 0 && (fds[1].revents & POLLIN)) {
        // The descriptor is non-blocking, so this drains the queue until read has nothing more to
        // give.
        for (;;) {
          const ssize_t got = ::read(inotify, buf, sizeof buf);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) break;
          for (ssize_t off = 0; off < got;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            handle_event(*ev);
            // Events vary in length: ev->len counts the name with its padding and is 0 when there
            // is no name.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
        }
      }
      try_rearm();
      // Checked against the clock again, as events just read may have moved last_change forward.
      if (!pending.empty() && Clock::now() >= last_change + options.debounce) deliver();
    }
  }
};

DebouncedWatcher::DebouncedWatcher(std::unique_ptr<Core> core) : core_(std::move(core)) {}

DebouncedWatcher::~DebouncedWatcher() {
  // Set before the eventfd is written, so the woken thread sees it. Paths still pending are
  // dropped.
  core_->stop = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(core_->wake, &one, sizeof one);
  if (core_->thread.joinable()) {
    // A handler that drops the last reference from its own thread must not join itself.
    if (core_->thread.get_id() == std::this_thread::get_id()) {
      // The Core is released, not deleted, because run() is still using it and reads stop once the
      // handler returns.
      core_->thread.detach();
      (void)core_.release();
      return;
    }
    core_->thread.join();
  }
}

Result<std::unique_ptr<DebouncedWatcher>> DebouncedWatcher::start(const fs::path& folder, Options options,
                                                                  Handler handler) {
  if (!is_dir(folder)) return AppError::not_a_directory(folder);
  auto core = std::make_unique<Core>();
  core->root = folder;
  core->options = options;
  core->handler = std::move(handler);
  core->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (core->inotify < 0) return AppError::other("watch: " + os_error_text(errno));
  core->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (core->wake < 0) return AppError::other("watch: " + os_error_text(errno));
  std::string error;
  if (!core->add_tree(folder, false, &error)) return AppError::other(error);
  // Moving the unique_ptr into the watcher leaves the Core at the same address, so the thread can
  // keep this pointer.
  Core* raw = core.get();
  try {
    raw->thread = std::thread([raw] { raw->run(); });
  } catch (const std::exception& ex) {
    return AppError::other(std::string("watch: ") + ex.what());
  }
  return std::unique_ptr<DebouncedWatcher>(new DebouncedWatcher(std::move(core)));
}

}  // namespace tv
