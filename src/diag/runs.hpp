#pragma once
// Network diagnostics: the runs registry `Diag`, the records every run shares, the event wire
// form and the frame that every run task executes around its kind-specific body.
//
// Every run lives on a strand of its own. Whatever can end a wait of the run (its cancel
// signal, a probe result, a child's output, a resolver answer) pokes the run's `Wakeup`, and the
// run's loop then examines its conditions in a fixed order. So no wait of a run can be lost and
// no two pieces of one run ever execute at the same time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "app/channel.hpp"
#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

// Time limits of the diagnostics. Tests shorten them; the program never changes them.
struct DiagTimings {
  std::chrono::milliseconds dns_timeout{10'000};
  std::chrono::milliseconds icmp_reply{2'000};
  std::chrono::milliseconds system_ping_extra{1'500};
  std::chrono::milliseconds tcp_attempt{3'000};
  std::chrono::milliseconds run_limit{86'400'000};
  std::chrono::milliseconds trace_limit{600'000};
  std::chrono::milliseconds socket_keep{3'000};
};
DiagTimings& diag_timings();

using DiagClock = std::chrono::steady_clock;

// A wake-up point on one strand. `poke` may be called from any thread; a poke that arrives
// while nobody waits is kept for the next wait.
class Wakeup {
 public:
  explicit Wakeup(asio::strand<asio::io_context::executor_type> strand);
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  asio::strand<asio::io_context::executor_type> strand() const { return strand_; }
  // Thread-safe; may outlive the Wakeup (it then does nothing).
  std::function<void()> poker() const;
  void poke() const { poker()(); }
  // Waits until `until` or a poke, whichever comes first. Must run on the strand.
  asio::awaitable<void> wait_until(DiagClock::time_point until);
  asio::awaitable<void> wait() { return wait_until(DiagClock::time_point::max()); }

 private:
  struct Impl;
  asio::strand<asio::io_context::executor_type> strand_;
  std::shared_ptr<Impl> impl_;
};

// A new strand on the async runtime.
asio::strand<asio::io_context::executor_type> diag_strand();

// The cancel flag of one run: one sending side (kept in the registry entry), one receiving
// side (the run). The receiving side reads a gone sender as a cancel.
class CancelSignal {
 public:
  void set();
  void sender_gone();
  // True once set, or once the sending side is gone.
  bool fired() const;
  // Registers a waker called (from any thread) on every change.
  void on_change(std::function<void()> wake);

 private:
  mutable std::mutex mu_;
  bool set_ = false;
  bool gone_ = false;
  std::vector<std::function<void()>> wakers_;
};

// The sending side; dropping it marks the sender gone.
class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<CancelSignal> s) : s_(std::move(s)) {}
  ~CancelSender() {
    if (s_) s_->sender_gone();
  }
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  void set() { s_->set(); }

 private:
  std::shared_ptr<CancelSignal> s_;
};

struct NotifyOptions {
  bool onUp = false;
  bool onDown = false;
  bool stopOnUp = false;
  bool operator==(const NotifyOptions&) const = default;
};
// Reads the `notify` argument: an object of optional booleans, or an array of at most three.
void from_json(const Json& j, NotifyOptions& n);

enum class DiagKind : std::uint8_t { Ping = 0, Traceroute = 1, Tcp = 2 };
enum class Reachability : std::uint8_t { Unknown = 0, Up = 1, Down = 2 };
const char* diag_kind_text(DiagKind k);
const char* reachability_text(Reachability r);

struct DiagRunRecord {
  std::string target;
  std::uint64_t startedAt = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::optional<std::uint16_t> port;
  std::uint32_t runId = 0;
  NotifyOptions notify;
  DiagKind kind = DiagKind::Ping;
  Reachability state = Reachability::Unknown;
};

// One run's record, shared by the registry and the run task, behind the run lock.
struct DiagRun {
  std::mutex mu;
  DiagRunRecord rec;
  DiagRunRecord copy() {
    std::lock_guard lock(mu);
    return rec;
  }
};

struct DiagRunHandle {
  std::shared_ptr<DiagRun> run;
  std::uint32_t runId = 0;
  std::shared_ptr<CancelSignal> cancel;
};

inline constexpr std::size_t kDiagMaxRuns = 4;

class Diag {
 public:
  Result<DiagRunHandle> register_run(DiagKind kind, std::string target, std::optional<std::uint16_t> port,
                                     NotifyOptions notify);
  void unregister(std::uint32_t id);
  void cancel(std::uint32_t id);
  // Copies of every live run's record, by run id ascending.
  std::vector<DiagRunRecord> runs();
  // The last id handed out (tests set it to check wrapping).
  std::atomic<std::uint32_t> next_id{0};

 private:
  struct Entry {
    std::shared_ptr<DiagRun> run;
    std::unique_ptr<CancelSender> cancel;
  };
  std::mutex mu_;
  std::unordered_map<std::uint32_t, Entry> runs_;
};

Json diag_run_json(const DiagRunRecord& r);

// Statistics of a run, as the summary reads them.
struct RunStats {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  double minRtt = 0, maxRtt = 0, sumRtt = 0, jitterSum = 0;
  std::uint64_t jitterCount = 0;

  // Counts one reply of `rtt_ms` (clamped at 0); `prev` is the previous reply's time, which
  // feeds the jitter and is updated.
  void add_reply(double rtt_ms, std::optional<double>& prev);
};

struct DiagSummary {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  double lossPct = 0;
  std::optional<double> minMs, avgMs, maxMs, jitterMs;
};
// Rounds half away from zero to `decimals` places.
double diag_round(double v, int decimals);
DiagSummary diag_summary_build(const RunStats& s);
Json diag_summary_json(const DiagSummary& s);

// Event builders (compact JSON objects, `type` first).
Json diag_probe_event(std::uint32_t seq, std::optional<double> rtt, std::optional<std::uint8_t> ttl,
                      const std::string& address);
Json diag_hop_event(std::uint32_t hop, const std::optional<std::string>& address,
                    const std::vector<std::optional<double>>& rtts);
Json diag_tcp_event(std::uint32_t seq, bool ok, std::optional<double> rtt, const std::optional<std::string>& error);
Json diag_summary_event(const DiagSummary& s);
Json diag_state_event(Reachability state, bool initial, std::int64_t at);
Json diag_done_event(const DiagSummary& s);
Json diag_error_event(const AppError& e);

// The run's outlet: events on its channel, notification texts to the desktop.
class DiagSink {
 public:
  explicit DiagSink(ChannelPtr channel) : channel_(std::move(channel)) {}
  // The channel's answer is of no interest to a run.
  void emit(const Json& event) const {
    if (channel_) (void)channel_->send(event);
  }
  void notify(const std::string& text) const;

 private:
  ChannelPtr channel_;
};

// What a run body has at hand.
struct RunContext {
  std::shared_ptr<Diag> diag;
  std::shared_ptr<DiagSink> sink;
  DiagRunHandle handle;
  Wakeup* wake = nullptr;
  bool cancelled() const { return handle.cancel->fired(); }
};

struct RunOutcome {
  DiagSummary summary;
  std::optional<AppError> error;
};

using RunBody = std::function<asio::awaitable<RunOutcome>(RunContext&)>;

// Spawns the run task (detached) on a strand of its own: the body, then unregistration, the
// `error` event when the body failed, and `done`.
void diag_run_spawn(std::shared_ptr<Diag> diag, std::shared_ptr<DiagSink> sink, DiagRunHandle handle, RunBody body);

}  // namespace tv
