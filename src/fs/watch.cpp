/*
 * Watches single folders through inotify and turns each burst of changes into one message on a
 * channel. Watchers::watch opens the descriptors, registers an entry under a new id and starts a
 * detached thread in run_watch, which polls, debounces and sends. The entry and the thread share
 * one Core: removing the entry raises the stop flag and wakes the thread, and the descriptors
 * close when the last owner lets go. The registry's mutex guards the map of entries.
 */
#include "fs/watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "app/error.hpp"
#include "app/text.hpp"
#include "fs/local_paths.hpp"

namespace tv {

namespace {

// IN_ONLYDIR makes inotify_add_watch fail when the path is not a directory; the other bits choose
// the events.
constexpr std::uint32_t kMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Core {
  // -1 marks a descriptor that is not open, so an early return from watch() closes just what was
  // opened.
  int inotify = -1;
  int wake = -1;
  std::atomic<bool> stop{false};
  ChannelPtr channel;

  ~Core() {
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }
  void signal_stop() {
    // The flag goes up before the write, so the thread that poll wakes finds it set. The eventfd
    // is never read and stays readable, so a later poll would return at once too.
    stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }
};

// One registered watch; dropping it stops its thread.
class Watch {
 public:
  explicit Watch(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~Watch() { core_->signal_stop(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  const Core* core() const { return core_.get(); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

struct Watchers::Registry {
  mutable std::mutex mu;
  std::map<std::uint32_t, std::unique_ptr<Watch>> watches;
  std::atomic<std::uint32_t> next_id{0};

  // Removes the entry of `id` only when it still is the watch of `core` (ids wrap).
  void remove_own(std::uint32_t id, const Core* core) {
    // Declared outside the locked block, so the Watch destructor runs after the mutex is released.
    std::unique_ptr<Watch> taken;
    {
      std::lock_guard lock(mu);
      auto it = watches.find(id);
      if (it != watches.end() && it->second->core() == core) {
        taken = std::move(it->second);
        watches.erase(it);
      }
    }
  }
};

Json watch_changed_json() { return Json{{"type", "changed"}}; }
Json watch_error_json(std::string_view message) {
  return Json{{"type", "error"}, {"message", to_valid_utf8(message)}};
}

namespace {

struct Timing {
  std::chrono::milliseconds debounce, max_delay, channel_check;
};

// The registry comes as a weak pointer, so a running thread does not keep it alive once Watchers
// is gone.
void run_watch(std::shared_ptr<Core> core, std::weak_ptr<Watchers::Registry> reg, std::uint32_t id, Timing t) {
  using Clock = std::chrono::steady_clock;
  bool pending = false;
  bool reading = true;  // off after a read error, until the next channel check
  Clock::time_point first{}, last{};
  alignas(inotify_event) char buf[16 * 1024];

  auto drop_self = [&] {
    if (auto r = reg.lock()) r->remove_own(id, core.get());
  };

  while (!core->stop) {
    if (!core->channel->is_open()) {
      drop_self();
      return;
    }
    auto now = Clock::now();
    auto wait = t.channel_check;
    if (pending) {
      // With 250 ms debounce and 1000 ms max_delay, a single change at 0 is due at 250. Changes at
      // 0, 200, 400, 600 and 800 are due at min(1050, 1000) = 1000.
      const auto due = std::min(last + t.debounce, first + t.max_delay);
      // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make poll return at once and spin
      // until the batch is due.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::max(due - now, Clock::duration::zero())));
    }
    pollfd fds[2] = {{core->wake, POLLIN, 0}, {core->inotify, POLLIN, 0}};
    const int n = ::poll(fds, reading ? 2 : 1, static_cast<int>(wait.count()));
    // A stop during the wait ends the thread here; a pending batch is not sent.
    if (core->stop) return;
    if (n < 0 && errno != EINTR) {
      if (!core->channel->send(watch_error_json(os_error_text(errno)))) {
        drop_self();
        return;
      }
      reading = false;
      continue;
    }
    if (n == 0) reading = true;
    if (n > 0 && reading && (fds[1].revents & (POLLERR | POLLNVAL)) && !(fds[1].revents & POLLIN)) {
      if (!core->channel->send(watch_error_json("the watch descriptor failed"))) {
        drop_self();
        return;
      }
      // Leaves only the wake descriptor in the poll set, so a lasting failure does not repeat its
      // message in a tight loop. The first wait that times out turns reading on again.
      reading = false;
    }
    if (n > 0 && reading && (fds[1].revents & POLLIN)) {
      // Drains the queue until EAGAIN. The events are not parsed: any bytes count as a change.
      for (;;) {
        const ssize_t got = ::read(core->inotify, buf, sizeof buf);
        if (got > 0) {
          now = Clock::now();
          if (!pending) first = now;
          pending = true;
          last = now;
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN) {
          if (!core->channel->send(watch_error_json(os_error_text(errno)))) {
            drop_self();
            return;
          }
          reading = false;
        }
        break;
      }
    }
    if (pending) {
      now = Clock::now();
      if (now >= last + t.debounce || now >= first + t.max_delay) {
        pending = false;
        if (!core->channel->send(watch_changed_json())) {
          drop_self();
          return;
        }
      }
    }
  }
}

}  // namespace

Watchers::Watchers() : reg_(std::make_shared<Registry>()) {}

Watchers::~Watchers() {
  std::map<std::uint32_t, std::unique_ptr<Watch>> all;
  {
    std::lock_guard lock(reg_->mu);
    all.swap(reg_->watches);
  }
}

Result<std::uint32_t> Watchers::watch(std::string_view path, ChannelPtr channel) {
  TV_TRY(auto folder, local_dir_check(path));
  auto core = std::make_shared<Core>();
  core->channel = std::move(channel);
  core->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (core->inotify < 0) return AppError::other("watch: " + os_error_text(errno));
  core->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (core->wake < 0) return AppError::other("watch: " + os_error_text(errno));
  if (::inotify_add_watch(core->inotify, folder.c_str(), kMask) < 0) {
    return AppError::other("watch " + path_into_string(folder) + ": " + os_error_text(errno));
  }

  const std::uint32_t id = reg_->next_id.fetch_add(1);
  auto entry = std::make_unique<Watch>(core);
  // Copied for the thread, which may outlive this object; later changes to the fields reach new
  // watches only.
  const Timing timing{debounce, max_delay, channel_check};
  std::unique_ptr<Watch> replaced;
  {
    // The entry must be in the map before the thread starts: a thread that finds its channel
    // closed removes its entry at once, and one added later would stay behind.
    std::lock_guard lock(reg_->mu);
    auto& slot = reg_->watches[id];
    // Empty unless the ids have wrapped round to one still in use; that older watch is then
    // stopped, outside the lock.
    replaced = std::move(slot);
    slot = std::move(entry);
  }
  replaced.reset();
  try {
    std::thread(run_watch, core, std::weak_ptr<Registry>(reg_), id, timing).detach();
  } catch (const std::exception& ex) {
    reg_->remove_own(id, core.get());
    return AppError::other(std::string("watch: ") + ex.what());
  }
  return id;
}

void Watchers::unwatch(std::uint32_t id) {
  // Declared before the lock, so it is destroyed after the unlock.
  std::unique_ptr<Watch> taken;
  std::lock_guard lock(reg_->mu);
  auto it = reg_->watches.find(id);
  if (it == reg_->watches.end()) return;
  taken = std::move(it->second);
  reg_->watches.erase(it);
}

bool Watchers::contains(std::uint32_t id) const {
  std::lock_guard lock(reg_->mu);
  return reg_->watches.count(id) != 0;
}

std::size_t Watchers::size() const {
  std::lock_guard lock(reg_->mu);
  return reg_->watches.size();
}

}  // namespace tv
