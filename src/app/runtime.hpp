#pragma once
// The async runtime: worker threads for command tasks, a separate blocking pool for file and
// keychain work, timers for deadlines.

#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "app/result.hpp"

namespace tv {

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Stops the workers and the blocking pool; pending tasks are dropped.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

// The process-wide runtime, created on first use.
Runtime& runtime();

// Starts a detached task on the runtime. An exception escaping it is swallowed: tasks report
// their own failures through their channels and answers.
template <class Awaitable>
void spawn_detached(Awaitable&& a) {
  asio::co_spawn(runtime().executor(), std::forward<Awaitable>(a), [](std::exception_ptr) {});
}

// The same on a given executor, such as a strand that keeps tasks in the order they were started.
template <class Executor, class Awaitable>
void spawn_detached_on(const Executor& ex, Awaitable&& a) {
  asio::co_spawn(ex, std::forward<Awaitable>(a), [](std::exception_ptr) {});
}

// Runs `f` on the blocking pool and resumes the caller on its own executor afterwards.
// `f` returns a Result; an exception inside it becomes `other` "background task failed: {}".
namespace detail {
template <class F, class R>
asio::awaitable<R> run_blocking_impl(std::shared_ptr<F> f) {
  auto work = [f]() -> asio::awaitable<std::optional<R>> {
    try {
      co_return std::optional<R>((*f)());
    } catch (const std::exception& ex) {
      co_return std::optional<R>(AppError::other(std::string("background task failed: ") + ex.what()));
    } catch (...) {
      co_return std::optional<R>(AppError::other("background task failed: unknown error"));
    }
  };
  std::optional<R> out;
  try {
    // The work runs on a pool thread; the caller resumes on its own executor afterwards.
    out = co_await asio::co_spawn(runtime().blocking_pool().get_executor(), work, asio::use_awaitable);
  } catch (const std::exception& ex) {
    co_return AppError::other(std::string("background task failed: ") + ex.what());
  }
  if (!out) co_return AppError::other("background task failed: the task did not finish");
  co_return std::move(*out);
}
}  // namespace detail

// `f` must be a named object: g++ 12 destroys a closure temporary that stands inside a
// co_await expression twice, so write `auto job = [..] {..}; co_await run_blocking(job);`.
template <class F>
auto run_blocking(F&& f) -> asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> {
  static_assert(std::is_lvalue_reference_v<F>,
                "run_blocking: bind the closure to a named local first (g++ 12 destroys closure "
                "temporaries inside co_await expressions twice)");
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  return detail::run_blocking_impl<Fn, R>(std::make_shared<Fn>(std::forward<F>(f)));
}

// Waits for the given time on the caller's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace tv
