#include "diag/lookups.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tv {
namespace {

struct Job {
  std::function<void()> call;
  std::shared_ptr<std::atomic<bool>> abandoned;
};

class LookupThreads {
 public:
  void post(Job job) {
    std::unique_lock lock(mu_);
    // Lookups given up while they waited are dropped here, so the queue holds only lookups
    // that someone still waits for.
    std::erase_if(queue_, [](const Job& j) { return j.abandoned->load(); });
    queue_.push_back(std::move(job));
    // A thread counts as idle from its start, so lookups posted together each find one.
    if (queue_.size() > idle_ && threads_ < kDiagLookupThreads) {
      ++threads_;
      ++idle_;
      // Detached: a thread stuck in the resolver must not hold up the end of the process.
      std::thread([this] { serve(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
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
  unsigned idle_ = 0;
};

LookupThreads& lookup_threads() {
  // Never destroyed: its threads may still sit in a resolver call while the process ends.
  static LookupThreads* t = new LookupThreads();
  return *t;
}

}  // namespace

void diag_lookup_post(std::function<void()> call, std::shared_ptr<std::atomic<bool>> abandoned) {
  lookup_threads().post(Job{std::move(call), std::move(abandoned)});
}

}  // namespace tv
