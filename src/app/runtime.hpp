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

// Runs `f` on the blocking pool and resumes the caller on its own executor afterwards.
// `f` returns a Result; an exception inside it becomes `other` "background task failed: {}".
template <class F>
auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(runtime().blocking_pool().get_executor(), asio::use_awaitable);
  std::optional<R> out;
  try {
    out.emplace(f());
  } catch (const std::exception& ex) {
    out.emplace(AppError::other(std::string("background task failed: ") + ex.what()));
  } catch (...) {
    out.emplace(AppError::other("background task failed: unknown error"));
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return std::move(*out);
}

// Waits for the given time on the caller's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace tv
