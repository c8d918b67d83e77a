#pragma once
// Small coordination pieces for coroutines on the async runtime: a value that one of several
// parties delivers once, an abort signal, an asynchronous mutex held across waits, and a
// deadline around a task.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "app/runtime.hpp"

namespace tv {

// A value delivered once, by whichever party comes first; one coroutine waits for it.
template <class T>
class Settle : public std::enable_shared_from_this<Settle<T>> {
 public:
  static std::shared_ptr<Settle> make() { return std::make_shared<Settle>(); }

  // True for the party whose value counts; later values are dropped.
  bool settle(T value) {
    std::function<void(T)> waiter;
    {
      std::lock_guard lock(mu_);
      if (done_) return false;
      done_ = true;
      if (!waiter_) {
        value_.emplace(std::move(value));
        return true;
      }
      waiter = std::move(waiter_);
    }
    waiter(std::move(value));
    return true;
  }

  bool settled() const {
    std::lock_guard lock(mu_);
    return done_;
  }

  // Resumes the caller on its own executor with the value. Call once.
  asio::awaitable<T> wait() {
    auto ex = co_await asio::this_coro::executor;
    auto self = this->shared_from_this();
    auto init = [self, ex](auto handler) {
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      auto resume = [h, ex](T v) {
        asio::post(ex, [h, v = std::move(v)]() mutable { (*h)(std::move(v)); });
      };
      std::unique_lock lock(self->mu_);
      if (self->value_) {
        T v = std::move(*self->value_);
        self->value_.reset();
        lock.unlock();
        resume(std::move(v));
        return;
      }
      self->waiter_ = std::move(resume);
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(std::move(init),
                                                                                  asio::use_awaitable);
  }

 private:
  mutable std::mutex mu_;
  bool done_ = false;
  std::optional<T> value_;
  std::function<void(T)> waiter_;
};

// Fired once; hooks registered before run then, hooks registered after run at once.
class AbortSignal {
 public:
  void abort() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mu_);
      if (aborted_) return;
      aborted_ = true;
      for (auto& [id, fn] : hooks_) hooks.push_back(std::move(fn));
      hooks_.clear();
    }
    for (auto& fn : hooks) fn();
  }
  bool aborted() const {
    std::lock_guard lock(mu_);
    return aborted_;
  }
  // The hook's id (for `remove`); 0 when it already ran because the signal had fired.
  std::uint64_t on_abort(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (!aborted_) {
        hooks_.emplace_back(++next_, std::move(fn));
        return next_;
      }
    }
    fn();
    return 0;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
  }

 private:
  mutable std::mutex mu_;
  bool aborted_ = false;
  std::uint64_t next_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks_;
};
using AbortPtr = std::shared_ptr<AbortSignal>;

// A mutual-exclusion lock for coroutines: a waiter is suspended, not blocked, and the lock may
// be held across waits. Waiters get the lock in the order they asked.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Guard> lock() {
    std::shared_ptr<Settle<bool>> turn;
    {
      std::lock_guard l(mu_);
      if (!held_) {
        held_ = true;
        co_return Guard(this);
      }
      turn = Settle<bool>::make();
      waiters_.push_back(turn);
    }
    (void)co_await turn->wait();
    co_return Guard(this);
  }

  // The lock when it is free now; an empty guard otherwise.
  Guard try_lock() {
    std::lock_guard l(mu_);
    if (held_) return Guard();
    held_ = true;
    return Guard(this);
  }

  bool locked() const {
    std::lock_guard l(mu_);
    return held_;
  }

 private:
  void unlock() {
    std::shared_ptr<Settle<bool>> next;
    {
      std::lock_guard l(mu_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next->settle(true);  // the lock passes to the next waiter without being freed
  }

  mutable std::mutex mu_;
  bool held_ = false;
  std::deque<std::shared_ptr<Settle<bool>>> waiters_;
};

// Runs `op(abort)` as a task of its own and waits for it at most `limit`. On time-out the abort
// signal fires (so the task stops where it can) and the answer is none; the task itself may
// run on and its late result is dropped.
template <class T, class Op>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, Op op) {
  auto result = Settle<std::optional<T>>::make();
  auto abort = std::make_shared<AbortSignal>();
  auto ex = co_await asio::this_coro::executor;
  auto task = [](Op op, AbortPtr abort, std::shared_ptr<Settle<std::optional<T>>> result) -> asio::awaitable<void> {
    T r = co_await op(abort);
    result->settle(std::optional<T>(std::move(r)));
  };
  spawn_detached(task(std::move(op), abort, result));
  auto timer = std::make_shared<asio::steady_timer>(ex, limit);
  timer->async_wait([result, abort](const std::error_code& ec) {
    if (!ec && result->settle(std::nullopt)) abort->abort();
  });
  std::optional<T> r = co_await result->wait();
  timer->cancel();
  co_return r;
}

}  // namespace tv
