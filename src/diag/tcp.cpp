/*
 * Tests whether a host accepts TCP connections by connecting, closing at once and repeating at an
 * interval. diag_tcp_run gets the address from diag_run_guard, then alternates two waits, one for
 * the next tick and one for the connect result. Both sleep on the run's Wakeup and recheck their
 * conditions after waking. Outcomes go to the sink as events and to the tracker, whose stats
 * become the summary.
 */
#include "diag/tcp.hpp"

#include <cerrno>

#include "diag/notify.hpp"

namespace tv {

std::string tcp_failure_text(const asio::error_code& ec) {
  // The errno cases hold only in the system category; a code from another category keeps its own
  // message.
  if (ec.category() == asio::system_category()) {
    switch (ec.value()) {
      case ETIMEDOUT: return "timeout";
      case ECONNREFUSED: return "refused";
      case ECONNRESET:
      case ECONNABORTED: return "reset";
      case EHOSTUNREACH:
      case ENETUNREACH:
      case EADDRNOTAVAIL: return "unreachable";
      default: return os_error_text(ec.value());
    }
  }
  return ec.message();
}

namespace {

// Shared by the coroutine and the connect handler, because the handler can still run after the
// attempt timed out and the loop moved on.
struct Attempt {
  explicit Attempt(asio::strand<asio::io_context::executor_type> s) : sock(s) {}
  asio::ip::tcp::socket sock;
  bool done = false;
  asio::error_code ec;
};

}  // namespace

asio::awaitable<RunOutcome> diag_tcp_run(RunContext& cx, DiagTarget target, std::uint16_t port, std::uint32_t count,
                                         std::chrono::milliseconds interval, NotifyOptions notify) {
  RunOutcome out;
  out.summary = diag_summary_build(RunStats{});
  auto guard = co_await diag_run_guard(cx, target.host);
  if (!guard) {
    out.error = std::move(guard).error();
    co_return out;
  }
  if (!*guard) co_return out;
  const asio::ip::tcp::endpoint endpoint(**guard, port);
  const auto strand = cx.wake->strand();
  ReachabilityTracker tracker(cx.handle.run, cx.sink, notify, tcp_subject(target.target, port, port == target.port));

  const auto deadline = DiagClock::now() + diag_timings().run_limit;
  auto next_tick = DiagClock::now();
  std::uint32_t attempts = 0;
  while (true) {
    // A count of 0 sets no limit on the attempts.
    if (count != 0 && attempts >= count) break;
    // Wait for the tick; cancel and the overall limit come first.
    bool finish = false;
    while (true) {
      if (cx.cancelled() || DiagClock::now() >= deadline) {
        finish = true;
        break;
      }
      const auto now = DiagClock::now();
      if (now >= next_tick) {
        // Up to 5 ms late keeps the grid: due at 1000, woken at 1003, interval 500 gives 1500.
        // Woken at 1040, it restarts from now and gives 1540, so missed ticks don't pile up.
        next_tick = (now - next_tick > std::chrono::milliseconds(5) ? now : next_tick) + interval;
        break;
      }
      co_await cx.wake->wait_until(std::min(next_tick, deadline));
    }
    if (finish) break;
    ++attempts;

    auto at = std::make_shared<Attempt>(strand);
    const auto start = DiagClock::now();
    const auto attempt_deadline = start + diag_timings().tcp_attempt;
    auto poke = cx.wake->poker();
    at->sock.async_connect(endpoint, [at, poke](const asio::error_code& ec) {
      at->done = true;
      at->ec = ec;
      poke();
    });
    bool ok = false;
    std::optional<std::string> error;
    double rtt = 0;
    bool cancelled = false;
    while (true) {
      if (cx.cancelled()) {
        cancelled = true;
        break;
      }
      // Looked at before the deadline, so a finished connect isn't reported as a timeout.
      if (at->done) {
        if (!at->ec) {
          ok = true;
          rtt = std::chrono::duration<double, std::milli>(DiagClock::now() - start).count();
        } else {
          error = tcp_failure_text(at->ec);
        }
        break;
      }
      if (DiagClock::now() >= attempt_deadline) {
        error = "timeout";
        break;
      }
      co_await cx.wake->wait_until(attempt_deadline);
    }
    asio::error_code ignored;
    // Closing aborts a connect still pending; its handler then touches only the shared Attempt.
    at->sock.close(ignored);
    if (cancelled) break;
    cx.sink->emit(diag_tcp_event(attempts, ok, ok ? std::optional<double>(rtt) : std::nullopt, error));
    if (tracker.record(ok, rtt)) break;
  }
  out.summary = diag_summary_build(tracker.stats());
  co_return out;
}

}  // namespace tv
