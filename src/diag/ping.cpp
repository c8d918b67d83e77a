/*
 * Pings a target at a fixed interval, through an ICMP datagram socket if one can be opened and
 * through the system ping program otherwise. diag_ping_run is the central loop: it spawns a
 * probe_task coroutine per sequence number, and these queue their results and wake the loop, which
 * emits events and feeds the tracker. The loop, the probes and the socket reader share their state
 * without locks, so they must stay on one strand; only the test hook is guarded by mutexes. When
 * the socket turns out unusable, the run moves to the system ping and repeats the affected probes
 * under their old numbers.
 */
#include "diag/ping.hpp"

#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "diag/notify.hpp"
#include "diag/system.hpp"

namespace tv {

// Prepares a single request per process, so the run loop keeps control of the interval and
// numbering. None means that the tool was not found.
std::optional<SystemPing> system_ping_find(const IpAddress& address) {
  auto inv = tool_invocation_new("ping", {"-c", "1", "-W", "2"}, address);
  auto exe = find_tool(inv.program);
  if (!exe) return std::nullopt;
  return SystemPing{*exe, inv.args};
}

AppError ping_unavailable_error(const std::optional<std::string>& error_text) {
  return AppError::text(ErrorCode::ToolUnavailable,
                        "ping (no ICMP socket, no system ping" + (error_text ? ": " + *error_text : "") + ")");
}

namespace {
ProbeOutcome probe_outcome(ProbeOutcome::Kind k) {
  ProbeOutcome o;
  o.kind = k;
  return o;
}
}  // namespace

// ---- ICMP echo socket ----

namespace {
// Links a sent request to the coroutine waiting for it. The pinger sets `done` or `fall_back`
// before calling `wake`; `rtt_ms` means something only once `done` is set.
struct EchoWait {
  DiagClock::time_point sent;
  bool done = false;
  bool fall_back = false;
  double rtt_ms = 0;
  std::function<void()> wake;
};
}  // namespace

// Owns the socket and matches replies to waiting probes by sequence number. It must be held by a
// shared_ptr, because its read handler refers to it through weak_from_this.
class IcmpPinger : public std::enable_shared_from_this<IcmpPinger> {
 public:
  IcmpPinger(asio::strand<asio::io_context::executor_type> strand, int fd, bool v6)
      : sock_(strand, fd), v6_(v6) {}
  ~IcmpPinger() {
    asio::error_code ec;
    sock_.close(ec);
  }

  bool failed() const { return failed_; }
  bool v6() const { return v6_; }

  // Separate from the constructor because weak_from_this is still empty there.
  void start() { arm(); }

  // 0, or the send's errno.
  int send(const IpAddress& to, std::uint16_t seq, const std::shared_ptr<EchoWait>& w) {
    // Eight header bytes and sixteen of payload. Checksum and identifier stay zero, as the kernel
    // fills them in for this kind of socket.
    unsigned char pkt[24] = {};
    pkt[0] = static_cast<unsigned char>(v6_ ? 128u : static_cast<unsigned>(ICMP_ECHO));
    // Network byte order, high byte first: 258 is sent as 1, 2. drain puts it together the same
    // way.
    pkt[6] = static_cast<unsigned char>(seq >> 8);
    pkt[7] = static_cast<unsigned char>(seq & 0xff);
    std::memcpy(pkt + 8, "tessivar-probe!!", 16);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (to.is_v4()) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
      sin->sin_family = AF_INET;
      const auto b = to.to_v4().to_bytes();
      std::memcpy(&sin->sin_addr, b.data(), 4);
      len = sizeof(sockaddr_in);
    } else {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
      sin6->sin6_family = AF_INET6;
      const auto b = to.to_v6().to_bytes();
      std::memcpy(&sin6->sin6_addr, b.data(), 16);
      len = sizeof(sockaddr_in6);
    }
    // Taken before the call, so time spent in sendto counts as part of the round trip.
    w->sent = DiagClock::now();
    waits_[seq] = w;
    const auto n = ::sendto(sock_.native_handle(), pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&ss), len);
    if (n < 0) {
      // Saved at once, since later calls may overwrite errno. The entry is then removed because no
      // reply will come for it.
      const int e = errno;
      waits_.erase(seq);
      return e;
    }
    return 0;
  }

  // For probes that give up: a reply arriving later finds no entry and is ignored.
  void forget(std::uint16_t seq) { waits_.erase(seq); }

 private:
  void arm() {
    // A weak pointer, so a pending wait does not keep the socket open after its last owner has let
    // go.
    std::weak_ptr<IcmpPinger> weak = weak_from_this();
    sock_.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const asio::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec == asio::error::operation_aborted) return;
      if (ec) {
        self->fail();
        return;
      }
      self->drain();
    });
  }

  // Reads until the socket is empty, then arms again, because a wait reports readiness only once.
  void drain() {
    unsigned char buf[1500];
    while (true) {
      const auto n = ::recv(sock_.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        fail();
        return;
      }
      // Too short for an echo header; the type and sequence bytes below could not be relied on.
      if (n < 8) continue;
      const unsigned reply_type = v6_ ? 129u : static_cast<unsigned>(ICMP_ECHOREPLY);
      if (buf[0] != reply_type) continue;
      const std::uint16_t seq = static_cast<std::uint16_t>((buf[6] << 8) | buf[7]);
      auto it = waits_.find(seq);
      // Late and duplicate replies end here, since the first match removes its entry.
      if (it == waits_.end()) continue;
      auto w = it->second;
      waits_.erase(it);
      w->rtt_ms = std::chrono::duration<double, std::milli>(DiagClock::now() - w->sent).count();
      w->done = true;
      if (w->wake) w->wake();
    }
    arm();
  }

  // The socket is given up for good: no new wait is armed, and the probes still waiting are told
  // to use the other method. Later ones see failed() before they send.
  void fail() {
    failed_ = true;
    for (auto& [seq, w] : waits_) {
      w->fall_back = true;
      if (w->wake) w->wake();
    }
    waits_.clear();
  }

  asio::posix::stream_descriptor sock_;
  bool v6_ = false;
  bool failed_ = false;
  std::map<std::uint16_t, std::shared_ptr<EchoWait>> waits_;
};

// Null on any failure, which the caller takes as a sign to try the system ping. A datagram ICMP
// socket needs no raw-socket privilege, but the system may still refuse it.
std::shared_ptr<IcmpPinger> icmp_pinger_open(asio::strand<asio::io_context::executor_type> strand,
                                             const IpAddress& address) {
  const bool v6 = address.is_v6();
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP));
  if (fd < 0) return nullptr;
  const int hops = 128;
  bool ok = v6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) == 0
               : ::setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof hops) == 0;
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (v6) {
    reinterpret_cast<sockaddr_in6*>(&ss)->sin6_family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    reinterpret_cast<sockaddr_in*>(&ss)->sin_family = AF_INET;
    len = sizeof(sockaddr_in);
  }
  // Binding without an address or number lets the kernel choose the echo identifier, by which it
  // delivers only this socket's replies.
  ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
       (local.ss_family == AF_INET || local.ss_family == AF_INET6);
  // Until the pinger is built, nothing else owns the descriptor, so it is closed by hand.
  if (!ok) {
    ::close(fd);
    return nullptr;
  }
  try {
    auto p = std::make_shared<IcmpPinger>(strand, fd, v6);
    p->start();
    return p;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Tries only the creation of an IPv4 socket; options, binding and IPv6 are not tested.
bool icmp_sockets_available() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// ---- probes ----

namespace {

// A set `icmp` takes precedence; without it `system` must hold a value, as probe_task dereferences
// it unchecked. Probes receive a copy, so those under way keep the old socket alive after the run
// has switched.
struct Method {
  std::shared_ptr<IcmpPinger> icmp;
  std::optional<SystemPing> system;
};

// One outstanding probe as the run sees it.
struct ProbeSlot {
  bool cancelled = false;
  // Empty until the probe's coroutine has begun, so it is checked before being called.
  std::function<void()> wake;  // the probe's own wake-up
};

struct Finished {
  std::uint32_t seq = 0;
  std::optional<ProbeOutcome> outcome;  // none: the task failed without a result
};

struct ProbeResults {
  // Results in order of completion, which need not be the order of the sequence numbers.
  std::deque<Finished> done;
  bool closed = false;
};

asio::awaitable<ProbeOutcome> icmp_probe(std::shared_ptr<IcmpPinger> pinger, IpAddress address, std::uint32_t seq,
                                         std::shared_ptr<ProbeSlot> slot, Wakeup& wake) {
  if (pinger->failed()) co_return probe_outcome(ProbeOutcome::FallBack);
  auto w = std::make_shared<EchoWait>();
  w->wake = wake.poker();
  // The header has room for 16 bits only, so probe 65537 goes out as 1; the run itself keeps the
  // full number.
  const auto id = static_cast<std::uint16_t>(seq & 0xffff);
  const int err = pinger->send(address, id, w);
  // No route or a network that is down says something about the target's reachability, so it
  // counts as a loss. Other send errors speak against the socket and lead to the fall-back.
  if (err == EHOSTUNREACH || err == ENETUNREACH || err == ENETDOWN) co_return probe_outcome(ProbeOutcome::Lost);
  if (err != 0) co_return probe_outcome(ProbeOutcome::FallBack);
  const auto deadline = DiagClock::now() + diag_timings().icmp_reply;
  // A wake-up does not say why it came, so all conditions are looked at again. A reply is checked
  // before the deadline and still counts if both are found together.
  while (true) {
    if (slot->cancelled) {
      pinger->forget(id);
      co_return probe_outcome(ProbeOutcome::Lost);
    }
    if (w->done) {
      ProbeOutcome o = probe_outcome(ProbeOutcome::Reply);
      o.rttMs = w->rtt_ms;
      co_return o;
    }
    if (w->fall_back) co_return probe_outcome(ProbeOutcome::FallBack);
    if (DiagClock::now() >= deadline) {
      pinger->forget(id);
      co_return probe_outcome(ProbeOutcome::Lost);
    }
    co_await wake.wait_until(deadline);
  }
}

asio::awaitable<ProbeOutcome> system_probe(SystemPing sp, std::shared_ptr<ProbeSlot> slot, Wakeup& wake) {
  auto started = tool_command(sp.program, sp.args);
  if (auto* f = std::get_if<SpawnFailure>(&started)) {
    // A missing program will be missing for the next probe too, so this ends the run; other start
    // failures cost only this probe.
    if (f->error == ENOENT) {
      ProbeOutcome o = probe_outcome(ProbeOutcome::Failed);
      o.error = os_error_text(f->error);
      co_return o;
    }
    co_return probe_outcome(ProbeOutcome::Lost);
  }
  auto child = std::move(std::get<ChildProcess>(started));
  const auto deadline = DiagClock::now() + diag_timings().icmp_reply + diag_timings().system_ping_extra;
  // Both streams are read, since a child writing into a full pipe would block and not exit.
  PipeReader out(wake.strand(), child.release_stdout(), wake.poker());
  PipeReader err(wake.strand(), child.release_stderr(), wake.poker());
  while (true) {
    if (slot->cancelled) co_return probe_outcome(ProbeOutcome::Lost);
    const bool drained = out.eof() && err.eof();
    if (drained && child.try_wait()) break;
    const auto now = DiagClock::now();
    if (now >= deadline) co_return probe_outcome(ProbeOutcome::Lost);  // the child dies with its handle
    // The exit itself wakes nobody: look again shortly once the output is complete.
    co_await wake.wait_until(drained ? std::min(deadline, now + std::chrono::milliseconds(10)) : deadline);
  }
  // The printed text alone decides; the exit status is not consulted.
  auto reply = ping_output_parse(out.data());
  if (!reply) co_return probe_outcome(ProbeOutcome::Lost);
  ProbeOutcome o = probe_outcome(ProbeOutcome::Reply);
  o.rttMs = reply->rttMs;
  o.ttl = reply->ttl;
  co_return o;
}

std::mutex& hook_mu() {
  static std::mutex mu;
  return mu;
}
PingProbeHook& hook_slot() {
  static PingProbeHook h;
  return h;
}

// A probe that a test answers through the hook.
asio::awaitable<ProbeOutcome> hooked_probe(const PingProbeHook& hook, std::uint32_t seq, bool system,
                                           std::shared_ptr<ProbeSlot> slot, Wakeup& wake) {
  // Shared and locked because a test may answer from another thread, or after this probe has been
  // cancelled and its frame is gone.
  struct Answer {
    std::mutex mu;
    std::optional<ProbeOutcome> outcome;
  };
  auto answer = std::make_shared<Answer>();
  auto poke = wake.poker();
  hook(seq, system, [answer, poke](ProbeOutcome o) {
    {
      std::lock_guard lock(answer->mu);
      answer->outcome = std::move(o);
    }
    // Called after the lock is released, so waking the probe does not happen under its mutex.
    poke();
  });
  while (true) {
    if (slot->cancelled) co_return probe_outcome(ProbeOutcome::Lost);
    {
      std::lock_guard lock(answer->mu);
      if (answer->outcome) co_return *answer->outcome;
    }
    co_await wake.wait();
  }
}

// Parameters are taken by value: the coroutine is detached and can outlive the run that started
// it.
asio::awaitable<void> probe_task(Method method, IpAddress address, std::uint32_t seq, std::shared_ptr<ProbeSlot> slot,
                                 std::shared_ptr<ProbeResults> results, std::function<void()> run_wake,
                                 asio::strand<asio::io_context::executor_type> strand) {
  Wakeup wake(strand);
  slot->wake = wake.poker();
  Finished f{seq, std::nullopt};
  PingProbeHook hook;
  {
    std::lock_guard lock(hook_mu());
    // Copied, so the mutex is not held across a suspension and the hook may be replaced during a
    // probe.
    hook = hook_slot();
  }
  try {
    if (hook) {
      f.outcome = co_await hooked_probe(hook, seq, !method.icmp, slot, wake);
    } else if (method.icmp) {
      f.outcome = co_await icmp_probe(method.icmp, address, seq, slot, wake);
    } else {
      f.outcome = co_await system_probe(*method.system, slot, wake);
    }
  } catch (const std::exception&) {
    // The empty outcome is still queued, so the run can free the slot instead of waiting forever.
    f.outcome.reset();
  }
  // The run has ended or no longer wants this probe, so nothing is queued and nobody is woken.
  if (slot->cancelled || results->closed) co_return;
  results->done.push_back(std::move(f));
  run_wake();
}

// Holds the socket for a set time after the run, then drops its reference; probes still holding
// theirs may keep it open longer.
asio::awaitable<void> socket_keeper(std::shared_ptr<IcmpPinger> pinger,
                                    asio::strand<asio::io_context::executor_type> strand) {
  asio::steady_timer t(strand, diag_timings().socket_keep);
  asio::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  pinger.reset();
}

}  // namespace

void set_ping_probe_hook(PingProbeHook hook) {
  std::lock_guard lock(hook_mu());
  hook_slot() = std::move(hook);
}

// A `count` of 0 sets no limit on the number of probes; the run then ends through cancellation,
// the time limit, an error or the tracker's stop signal.
asio::awaitable<RunOutcome> diag_ping_run(RunContext& cx, DiagTarget target, std::uint32_t count,
                                          std::chrono::milliseconds interval, NotifyOptions notify) {
  RunOutcome out;
  out.summary = diag_summary_build(RunStats{});
  auto guard = co_await diag_run_guard(cx, target.host);
  if (!guard) {
    out.error = std::move(guard).error();
    co_return out;
  }
  // A guard that succeeds without an address ends the run quietly, with the empty summary and no
  // error.
  if (!*guard) co_return out;
  const IpAddress address = **guard;
  const auto strand = cx.wake->strand();

  Method method;
  method.icmp = icmp_pinger_open(strand, address);
  if (!method.icmp) {
    method.system = system_ping_find(address);
    if (!method.system) {
      out.error = ping_unavailable_error(std::nullopt);
      co_return out;
    }
  }
  const std::string address_text = ip_text(address);
  ReachabilityTracker tracker(cx.handle.run, cx.sink, notify, ping_subject(target.target, address_text));

  // Limits the sending only; probes already out may still finish after it.
  const auto send_deadline = DiagClock::now() + diag_timings().run_limit;
  auto next_tick = DiagClock::now();
  std::uint32_t next_seq = 1;
  bool sending = true;
  auto results = std::make_shared<ProbeResults>();
  std::map<std::uint32_t, std::shared_ptr<ProbeSlot>> outstanding;
  const auto run_wake = cx.wake->poker();

  // Captures `method` by reference, so probes started after a fall-back use the new method. The
  // slot is entered before the spawn so that the loop already counts the probe.
  auto start_probe = [&](std::uint32_t seq) {
    auto slot = std::make_shared<ProbeSlot>();
    outstanding[seq] = slot;
    asio::co_spawn(strand, probe_task(method, address, seq, slot, results, run_wake, strand), asio::detached);
  };

  while (true) {
    const bool more = sending && (count == 0 || next_seq <= count);
    if (!more && outstanding.empty()) break;
    if (cx.cancelled()) break;
    const auto now = DiagClock::now();
    if (more && now >= send_deadline) {
      sending = false;
      continue;
    }
    // One result per pass, ahead of new probes, so cancellation is checked between results.
    if (!outstanding.empty() && !results->done.empty()) {
      Finished f = std::move(results->done.front());
      results->done.pop_front();
      // Removed before the outcome is handled, since a fall-back enters the same number again.
      outstanding.erase(f.seq);
      if (!f.outcome) continue;
      const auto& o = *f.outcome;
      if (o.kind == ProbeOutcome::Lost || o.kind == ProbeOutcome::Reply) {
        const bool replied = o.kind == ProbeOutcome::Reply;
        cx.sink->emit(diag_probe_event(f.seq, replied ? std::optional<double>(o.rttMs) : std::nullopt,
                                       replied ? o.ttl : std::nullopt, address_text));
        if (tracker.record(replied, o.rttMs)) break;
        continue;
      }
      if (o.kind == ProbeOutcome::FallBack) {
        // Only the first fall-back changes the method. Others from the same socket find `icmp`
        // already empty and are simply sent again.
        if (method.icmp) {
          auto sp = system_ping_find(address);
          if (!sp) {
            out.error = ping_unavailable_error(std::nullopt);
            break;
          }
          method.icmp.reset();
          method.system = std::move(sp);
        }
        start_probe(f.seq);
        continue;
      }
      out.error = ping_unavailable_error(o.error);
      break;
    }
    // At most 16 probes are out at once, so slow answers hold back sending. With a 1000 ms
    // interval and a tick due at 1000, starting at 1003 keeps the next at 2000, while starting at
    // 1010 moves it to 2010.
    if (more && outstanding.size() < 16 && now >= next_tick) {
      // A tick taken late moves the schedule: the next one is one period after this moment.
      next_tick = (now - next_tick > std::chrono::milliseconds(5) ? now : next_tick) + interval;
      start_probe(next_seq++);
      continue;
    }
    // With 16 probes out the next tick is left out, since waking for it could start nothing. Once
    // sending is over no time is set, and the probes' own deadlines bring the wake-ups.
    auto until = DiagClock::time_point::max();
    if (more) {
      until = send_deadline;
      if (outstanding.size() < 16) until = std::min(until, next_tick);
    }
    co_await cx.wake->wait_until(until);
  }

  // Set before any probe is woken, so that the remaining ones end without queueing results nobody
  // will read.
  results->closed = true;
  for (auto& [seq, slot] : outstanding) {
    slot->cancelled = true;
    if (slot->wake) slot->wake();
  }
  if (method.icmp) asio::co_spawn(strand, socket_keeper(std::move(method.icmp), strand), asio::detached);
  // Built however the loop ended, so a cancelled or failed run still reports what it measured.
  out.summary = diag_summary_build(tracker.stats());
  co_return out;
}

}  // namespace tv
