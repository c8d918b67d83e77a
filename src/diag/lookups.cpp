#include "diag/lookups.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tv {
namespace {

// A thread with nothing to do for this long ends, so a burst of lookups leaves no crowd behind.
constexpr std::chrono::seconds kIdleEnd{30};

struct Job {
  std::function<void()> call;
  std::shared_ptr<std::atomic<bool>> abandoned;
};

class LookupThreads {
 public:
  bool post(Job job) {
    std::lock_guard lock(mu_);
    // Every job in the queue has a waiting thread set aside for it, so none ever waits behind
    // a call that is stuck in the resolver.
    if (idle_ == 0) {
      if (threads_ >= kDiagLookupThreads) return false;
      try {
        // Detached: a thread stuck in the resolver must not hold up the end of the process.
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      ++threads_;
      ++idle_;
    }
    --idle_;
    queue_.push_back(std::move(job));
    cv_.notify_one();
    return true;
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!cv_.wait_for(lock, kIdleEnd, [&] { return !queue_.empty(); })) {
        // Nothing queued, so no job counts on this thread: it is one of the idle ones.
        --idle_;
        --threads_;
        return;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      if (!job.abandoned->load()) {
        lock.unlock();
        job.call();
        job = {};  // whatever the call holds goes before the next wait
        lock.lock();
      }
      ++idle_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;  // threads waiting for work and not yet set aside for a queued job
};

LookupThreads& lookup_threads() {
  // Never destroyed: its threads may still sit in a resolver call while the process ends.
  static LookupThreads* t = new LookupThreads();
  return *t;
}

}  // namespace

bool diag_lookup_post(std::function<void()> call, std::shared_ptr<std::atomic<bool>> abandoned) {
  return lookup_threads().post(Job{std::move(call), std::move(abandoned)});
}

}  // namespace tv
