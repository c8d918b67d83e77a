/*
 * Runs the worker threads over one shared io_context and takes them down, followed by the blocking
 * pool, in a fixed order.
 */
#include "app/runtime.hpp"

#include <algorithm>

namespace tv {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  // Makes run() return even with handlers still queued; otherwise the joins below would wait for
  // them.
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

Runtime& runtime() {
  // Never destroyed: detached tasks may still hold its executor while the process exits.
  static Runtime* rt = [] {
    // hardware_concurrency() may report 0, which gives 2 workers; 16 cores give 8.
    const unsigned hw = std::max(2u, std::thread::hardware_concurrency());
    return new Runtime(std::min(hw, 8u), 16);
  }();
  return *rt;
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace tv
