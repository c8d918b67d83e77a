/*
 * Keeps the registry of live diagnostic runs and executes each run as a coroutine on its own
 * strand, turning its results into JSON events. A caller registers a run, then passes the handle
 * to the spawn function, whose frame calls the body, removes the registry entry and sends the
 * closing events. A cancel goes from the registry entry through the run's signal to the wakers,
 * which end the current timer wait so that the run can look at its conditions again. The registry,
 * each signal and each record have their own mutex, while the wake-up state has none and relies on
 * the strand.
 */
#include "diag/runs.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/clock.hpp"
#include "app/params.hpp"
#include "app/runtime.hpp"
#include "diag/notify.hpp"

namespace tv {

DiagTimings& diag_timings() {
  static DiagTimings t;
  return t;
}

asio::strand<asio::io_context::executor_type> diag_strand() { return asio::make_strand(runtime().io()); }

// ---- Wakeup ----

struct Wakeup::Impl {
  explicit Impl(asio::strand<asio::io_context::executor_type> s) : timer(s) {}
  asio::steady_timer timer;
  // Read and written only on the strand, so it needs no lock.
  bool pending = false;
};

Wakeup::Wakeup(asio::strand<asio::io_context::executor_type> strand)
    : strand_(strand), impl_(std::make_shared<Impl>(strand)) {}

Wakeup::~Wakeup() = default;

void RunStats::add_reply(double rtt_ms, std::optional<double>& prev) {
  const double x = rtt_ms < 0 ? 0.0 : rtt_ms;
  // Tested before the count goes up: the first reply must set both bounds, or the initial 0 would
  // remain the minimum.
  if (received == 0) {
    minRtt = maxRtt = x;
  } else {
    minRtt = std::min(minRtt, x);
    maxRtt = std::max(maxRtt, x);
  }
  received += 1;
  sumRtt += x;
  // Replies of 10, 14 and 11 ms add 4 and 3 here, so jitterSum is 7 over 2 differences and the
  // summary shows 3.5.
  if (prev) {
    jitterSum += std::fabs(x - *prev);
    jitterCount += 1;
  }
  prev = x;
}

std::function<void()> Wakeup::poker() const {
  // A weak reference, so a waker still stored in a cancel signal neither keeps the timer alive nor
  // touches a destroyed one.
  std::weak_ptr<Impl> weak = impl_;
  auto strand = strand_;
  return [weak, strand] {
    // The timer is not thread-safe, so a poke from another thread is carried over to the strand
    // first.
    asio::post(strand, [weak] {
      if (auto impl = weak.lock()) {
        // Cancelling ends only a wait already in progress; the flag keeps a poke that arrives
        // between two waits.
        impl->pending = true;
        impl->timer.cancel();
      }
    });
  };
}

asio::awaitable<void> Wakeup::wait_until(DiagClock::time_point until) {
  auto impl = impl_;
  // Several pokes before a wait collapse into this one flag, so after each return the caller must
  // check every condition, not just one.
  if (impl->pending) {
    impl->pending = false;
    co_return;
  }
  if (until <= DiagClock::now()) co_return;
  impl->timer.expires_at(until);
  asio::error_code ec;
  // A poke completes the wait with an error code; redirecting it makes that an ordinary return
  // instead of an exception.
  co_await impl->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The poke that ended this wait also set the flag. Left set, it would make the next wait return
  // at once for nothing.
  impl->pending = false;
}

// ---- CancelSignal ----

void CancelSignal::set() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    set_ = true;
    wake = wakers_;
  }
  // The wakers run from a copy after the mutex is released, so one of them may call fired() or
  // on_change() without a deadlock.
  for (auto& w : wake) w();
}

void CancelSignal::sender_gone() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    gone_ = true;
    wake = wakers_;
  }
  for (auto& w : wake) w();
}

bool CancelSignal::fired() const {
  std::lock_guard lock(mu_);
  return set_ || gone_;
}

// A change that came before the registration does not call the new waker, so the run has to test
// fired() before its first wait.
void CancelSignal::on_change(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wakers_.push_back(std::move(wake));
}

// ---- NotifyOptions ----

void from_json(const Json& j, NotifyOptions& n) {
  // Starting from the defaults makes an absent key or array element read as false, whatever the
  // caller's object held. Unknown keys are ignored.
  n = NotifyOptions{};
  auto flag = [](const Json& v) {
    if (!v.is_boolean()) throw std::runtime_error(std::string("invalid type: ") + json_type_name(v) + ", expected a boolean");
    return v.get<bool>();
  };
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "onUp") n.onUp = flag(it.value());
      else if (it.key() == "onDown") n.onDown = flag(it.value());
      else if (it.key() == "stopOnUp") n.stopOnUp = flag(it.value());
    }
    return;
  }
  if (j.is_array()) {
    if (j.size() > 3) {
      throw std::runtime_error("invalid length " + std::to_string(j.size()) +
                               ", expected struct NotifyOptions with 3 elements");
    }
    // Array elements are matched by position, so [true, false] sets onUp and onDown and leaves
    // stopOnUp false.
    bool* fields[] = {&n.onUp, &n.onDown, &n.stopOnUp};
    for (std::size_t i = 0; i < j.size(); ++i) *fields[i] = flag(j[i]);
    return;
  }
  throw std::runtime_error(std::string("invalid type: ") + json_type_name(j) + ", expected struct NotifyOptions");
}

const char* diag_kind_text(DiagKind k) {
  switch (k) {
    case DiagKind::Ping: return "ping";
    case DiagKind::Traceroute: return "traceroute";
    case DiagKind::Tcp: return "tcp";
  }
  return "ping";
}

const char* reachability_text(Reachability r) {
  switch (r) {
    case Reachability::Unknown: return "unknown";
    case Reachability::Up: return "up";
    case Reachability::Down: return "down";
  }
  return "unknown";
}

// ---- registry ----

Result<DiagRunHandle> Diag::register_run(DiagKind kind, std::string target, std::optional<std::uint16_t> port,
                                         NotifyOptions notify) {
  std::lock_guard lock(mu_);
  // Checked under the same lock as the insertion below, so two callers cannot both take the last
  // free place.
  if (runs_.size() >= kDiagMaxRuns) return AppError::too_many_runs(kDiagMaxRuns);
  // fetch_add returns the old value, so the first id is 1. After 4294967295 the sum wraps to 0.
  const std::uint32_t id = next_id.fetch_add(1) + 1;
  auto run = std::make_shared<DiagRun>();
  run->rec.target = std::move(target);
  // A negative clock reading becomes 0; cast directly it would turn into a huge unsigned number.
  run->rec.startedAt = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms()));
  run->rec.port = port;
  run->rec.runId = id;
  run->rec.notify = notify;
  run->rec.kind = kind;
  auto signal = std::make_shared<CancelSignal>();
  // An entry under the same id (only after the counter wrapped) is dropped, which its run
  // reads as a cancel.
  runs_[id] = Entry{run, std::make_unique<CancelSender>(signal)};
  return DiagRunHandle{run, id, signal};
}

void Diag::unregister(std::uint32_t id) {
  // Declared outside the locked block so that the entry is destroyed after the unlock: its
  // sender's destructor calls the run's wakers.
  Entry dropped;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    dropped = std::move(it->second);
    runs_.erase(it);
  }
}

// Only raises the signal; the entry stays listed until the run itself unregisters. The wakers are
// called with the registry lock held, so they must not call back into Diag. An unknown id does
// nothing.
void Diag::cancel(std::uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(id);
  if (it != runs_.end()) it->second.cancel->set();
}

std::vector<DiagRunRecord> Diag::runs() {
  std::vector<DiagRunRecord> out;
  {
    std::lock_guard lock(mu_);
    // Takes each record's lock inside the registry lock, so code that holds a record's lock must
    // not call into Diag.
    for (auto& [id, e] : runs_) out.push_back(e.run->copy());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.runId < b.runId; });
  return out;
}

Json diag_run_json(const DiagRunRecord& r) {
  Json j = Json::object();
  j["runId"] = r.runId;
  j["kind"] = diag_kind_text(r.kind);
  j["target"] = r.target;
  j["port"] = r.port ? Json(*r.port) : Json(nullptr);
  j["startedAt"] = r.startedAt;
  j["state"] = reachability_text(r.state);
  j["notify"] = Json{{"onUp", r.notify.onUp}, {"onDown", r.notify.onDown}, {"stopOnUp", r.notify.stopOnUp}};
  j["sent"] = r.sent;
  j["received"] = r.received;
  return j;
}

// ---- summary and events ----

double diag_round(double v, int decimals) {
  // For 1.23456 and 3 decimals: 1234.56 rounds to 1235, which gives 1.235.
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

DiagSummary diag_summary_build(const RunStats& s) {
  DiagSummary out;
  out.sent = s.sent;
  out.received = s.received;
  if (s.sent > 0) {
    // The min keeps the unsigned subtraction from wrapping: 3 sent and 4 received count as 0 lost.
    const double lost = static_cast<double>(s.sent - std::min(s.sent, s.received));
    // Gives a percentage with two decimals: 1 lost of 3 is 3333.3, rounded to 3333, then 33.33.
    out.lossPct = std::round(lost / static_cast<double>(s.sent) * 10000.0) / 100.0;
  }
  // Without a reply the times stay empty and are sent as null, which differs from a measured 0 ms.
  if (s.received > 0) {
    out.minMs = diag_round(s.minRtt, 3);
    out.avgMs = diag_round(s.sumRtt / static_cast<double>(s.received), 3);
    out.maxMs = diag_round(s.maxRtt, 3);
  }
  if (s.jitterCount > 0) out.jitterMs = diag_round(s.jitterSum / static_cast<double>(s.jitterCount), 3);
  return out;
}

namespace {
// JSON has no form for NaN or infinity, so these become null like a missing value.
Json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return Json(nullptr);
  return Json(*v);
}
}  // namespace

Json diag_summary_json(const DiagSummary& s) {
  Json j = Json::object();
  j["sent"] = s.sent;
  j["received"] = s.received;
  j["lossPct"] = number_or_null(s.lossPct);
  j["minMs"] = number_or_null(s.minMs);
  j["avgMs"] = number_or_null(s.avgMs);
  j["maxMs"] = number_or_null(s.maxMs);
  j["jitterMs"] = number_or_null(s.jitterMs);
  return j;
}

Json diag_probe_event(std::uint32_t seq, std::optional<double> rtt, std::optional<std::uint8_t> ttl,
                      const std::string& address) {
  Json j = Json::object();
  j["type"] = "probe";
  j["seq"] = seq;
  j["rttMs"] = number_or_null(rtt);
  j["ttl"] = ttl ? Json(*ttl) : Json(nullptr);
  j["address"] = address;
  return j;
}

Json diag_hop_event(std::uint32_t hop, const std::optional<std::string>& address,
                    const std::vector<std::optional<double>>& rtts) {
  Json j = Json::object();
  j["type"] = "hop";
  j["hop"] = hop;
  j["address"] = address ? Json(*address) : Json(nullptr);
  Json list = Json::array();
  // A missing time keeps its place as null: 1.5, none, 2.0 becomes [1.5,null,2.0].
  for (const auto& r : rtts) list.push_back(number_or_null(r));
  j["rttMs"] = std::move(list);
  return j;
}

Json diag_tcp_event(std::uint32_t seq, bool ok, std::optional<double> rtt, const std::optional<std::string>& error) {
  Json j = Json::object();
  j["type"] = "tcp";
  j["seq"] = seq;
  j["ok"] = ok;
  j["rttMs"] = number_or_null(rtt);
  j["error"] = error ? Json(*error) : Json(nullptr);
  return j;
}

Json diag_summary_event(const DiagSummary& s) {
  Json j = Json::object();
  j["type"] = "summary";
  j["summary"] = diag_summary_json(s);
  return j;
}

Json diag_state_event(Reachability state, bool initial, std::int64_t at) {
  Json j = Json::object();
  j["type"] = "state";
  j["state"] = reachability_text(state);
  j["initial"] = initial;
  j["at"] = at;
  return j;
}

Json diag_done_event(const DiagSummary& s) {
  Json j = Json::object();
  j["type"] = "done";
  j["summary"] = diag_summary_json(s);
  return j;
}

Json diag_error_event(const AppError& e) {
  Json j = Json::object();
  j["type"] = "error";
  j["kind"] = std::string(error_kind(e));
  j["message"] = error_display(e);
  return j;
}

void DiagSink::notify(const std::string& text) const { diag_notify_spawn(text); }

// ---- run frame ----

namespace {

// The parameters are taken by value because the coroutine outlives the call that spawns it;
// references would dangle after the first suspension.
asio::awaitable<void> run_frame(asio::strand<asio::io_context::executor_type> strand, std::shared_ptr<Diag> diag,
                                std::shared_ptr<DiagSink> sink, DiagRunHandle handle, RunBody body) {
  RunOutcome out;
  {
    Wakeup wake(strand);
    // Registered before the body starts, so a cancel during any of its waits wakes it.
    handle.cancel->on_change(wake.poker());
    RunContext cx{diag, sink, handle, &wake};
    try {
      out = co_await body(cx);
    } catch (const std::exception& ex) {
      // An exception let through would skip the unregistration, and the dead run would keep one of
      // the limited places. The summary keeps its defaults here, so the done event reports zeros.
      out.error = AppError::other(std::string("background task failed: ") + ex.what());
    }
  }
  // The place is freed before the done event, so a listener that starts a new run on that event
  // does not find this one still counted.
  diag->unregister(handle.runId);
  if (out.error) sink->emit(diag_error_event(*out.error));
  sink->emit(diag_done_event(out.summary));
}

}  // namespace

void diag_run_spawn(std::shared_ptr<Diag> diag, std::shared_ptr<DiagSink> sink, DiagRunHandle handle, RunBody body) {
  auto strand = diag_strand();
  asio::co_spawn(strand, run_frame(strand, std::move(diag), std::move(sink), std::move(handle), std::move(body)),
                 asio::detached);
}

}  // namespace tv
