#include "diag/lookups.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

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
  LookupPost post(Job job) {
    std::lock_guard lock(mu_);
    std::size_t waiting = queue_.size();
    for (const auto& flag : running_) {
      if (!flag->load()) ++waiting;
    }
    if (waiting >= kDiagLookupThreads) return LookupPost::TooManyWaiting;
    // Every job in the queue has a waiting thread set aside for it, so none ever waits behind
    // a call that is stuck in the resolver.
    if (idle_ == 0) {
      if (threads_ >= kDiagLookupThreadsMost) return LookupPost::TooManyStuck;
      if (!start_thread()) return LookupPost::TooManyStuck;
      ++threads_;
      ++idle_;
    }
    --idle_;
    queue_.push_back(std::move(job));
    cv_.notify_one();
    return LookupPost::Started;
  }

 private:
  // Detached: a thread stuck in the resolver must not hold up the end of the process.
  bool start_thread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kDiagLookupStack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* self) -> void* {
          static_cast<LookupThreads*>(self)->serve();
          return nullptr;
        },
        this);
    pthread_attr_destroy(&attr);
    return rc == 0;
  }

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
        running_.push_back(job.abandoned);
        lock.unlock();
        job.call();
        lock.lock();
        running_.erase(std::find(running_.begin(), running_.end(), job.abandoned));
        job = {};  // whatever the call holds goes before the next wait
      }
      ++idle_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  // The give-up flags of the calls under way, stuck ones included.
  std::vector<std::shared_ptr<std::atomic<bool>>> running_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;  // threads waiting for work and not yet set aside for a queued job
};

LookupThreads& lookup_threads() {
  // Never destroyed: its threads may still sit in a resolver call while the process ends.
  static LookupThreads* t = new LookupThreads();
  return *t;
}

}  // namespace

LookupPost diag_lookup_post(std::function<void()> call, std::shared_ptr<std::atomic<bool>> abandoned) {
  return lookup_threads().post(Job{std::move(call), std::move(abandoned)});
}

}  // namespace tv
