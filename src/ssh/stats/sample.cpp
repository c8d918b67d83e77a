#include "ssh/stats/sample.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include "app/clock.hpp"
#include "app/runtime.hpp"
#include "app/text.hpp"
#include "ssh/state.hpp"

namespace tv {

StatsTimeouts& stats_timeouts() {
  static StatsTimeouts t;
  return t;
}

namespace {

using Clock = std::chrono::steady_clock;

const char* const kTimeoutText = "the server metrics did not arrive within 5 seconds";

// The sample's channel and output. Touched on the connection's I/O thread only.
struct StatsProbe {
  ssh_channel ch = nullptr;
  bool closed = false;  // the channel was closed (or given up) and must not be used again
  int open_stage = 0;
  int exchange_stage = 0;
  std::size_t script_sent = 0;
  std::string out;
  std::array<char, 16384> buf{};
};

template <class T>
struct Slot {
  std::mutex mu;
  std::optional<Result<T>> value;
};

// Hands `step` to the I/O thread and waits for its result until `deadline`; none when the
// deadline came first (the step keeps running and its result is dropped). The I/O thread's
// completion cannot safely cancel a timer of a multi-threaded executor, so the wait looks
// at the slot in short sleeps.
template <class T>
asio::awaitable<std::optional<Result<T>>> run_until(SshHandle conn, SshConnection::Step<T> step, Clock::time_point deadline) {
  auto slot = std::make_shared<Slot<T>>();
  conn->submit<T>(std::move(step), [slot](Result<T> r) {
    std::lock_guard lock(slot->mu);
    slot->value.emplace(std::move(r));
  });
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    {
      std::lock_guard lock(slot->mu);
      if (slot->value) co_return std::move(slot->value);
    }
    const auto now = Clock::now();
    if (now >= deadline) co_return std::nullopt;
    co_await sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

AppError lib_text(ssh_session s) { return AppError::text(ErrorCode::Ssh, ssh_error_text(s)); }

void probe_close(StatsProbe& p, ssh_session s) {
  p.closed = true;
  if (!p.ch) return;
  if (s) {
    ssh_channel_close(p.ch);
    ssh_channel_free(p.ch);
  }  // without a session the channel went with it
  p.ch = nullptr;
}

SshConnection::Step<bool> open_step(std::shared_ptr<StatsProbe> p) {
  return [p](ssh_session s) -> std::optional<Result<bool>> {
    if (!s) {
      p->ch = nullptr;
      return Result<bool>(AppError::text(ErrorCode::Ssh, "the connection is closed"));
    }
    if (p->closed) return Result<bool>(AppError::other("the statistics channel was given up"));
    if (p->open_stage == 0) {
      p->ch = ssh_channel_new(s);
      if (!p->ch) return Result<bool>(lib_text(s));
      p->open_stage = 1;
    }
    const int rc = ssh_channel_open_session(p->ch);
    if (rc == SSH_AGAIN) return std::nullopt;
    if (rc != SSH_OK) {
      AppError e = lib_text(s);
      probe_close(*p, s);
      return Result<bool>(std::move(e));
    }
    return Result<bool>(true);
  };
}

SshConnection::Step<bool> exchange_step(std::shared_ptr<StatsProbe> p) {
  return [p](ssh_session s) -> std::optional<Result<bool>> {
    if (!s) {
      p->ch = nullptr;
      return Result<bool>(AppError::text(ErrorCode::Ssh, "the connection is closed"));
    }
    if (p->closed || !p->ch) return Result<bool>(true);
    if (p->exchange_stage == 0) {
      const int rc = ssh_channel_request_exec(p->ch, "/bin/sh -s");
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) {
        // A refused exec is an empty sample; a broken connection is the command's failure.
        if (!ssh_is_connected(s)) return Result<bool>(lib_text(s));
        return Result<bool>(true);
      }
      p->exchange_stage = 1;
    }
    if (p->exchange_stage == 1) {
      while (p->script_sent < kStatsScript.size()) {
        const int n = ssh_channel_write(p->ch, kStatsScript.data() + p->script_sent,
                                        static_cast<std::uint32_t>(kStatsScript.size() - p->script_sent));
        if (n < 0) return Result<bool>(lib_text(s));
        // Nothing accepted: the remote window is shut for now, try again on the next turn.
        if (n == 0) return std::nullopt;
        p->script_sent += static_cast<std::size_t>(n);
      }
      if (ssh_channel_send_eof(p->ch) != SSH_OK) return Result<bool>(lib_text(s));
      p->exchange_stage = 2;
    }
    for (int round = 0; round < 64; ++round) {
      bool got = false;
      // Standard error is read only to keep the window open.
      for (int is_stderr = 1; is_stderr >= 0; --is_stderr) {
        const int n = ssh_channel_read_nonblocking(p->ch, p->buf.data(), static_cast<std::uint32_t>(p->buf.size()), is_stderr);
        if (n == SSH_ERROR) return Result<bool>(true);
        if (n <= 0) continue;
        got = true;
        if (is_stderr) continue;
        const std::size_t room = kStatsMaxOutput - p->out.size();
        const auto len = static_cast<std::size_t>(n);
        p->out.append(p->buf.data(), std::min(room, len));
        if (len >= room) return Result<bool>(true);
      }
      if (!got) break;
    }
    if (ssh_channel_is_eof(p->ch) || ssh_channel_is_closed(p->ch)) {
      // Drain what arrived together with the end.
      if (ssh_channel_poll(p->ch, 0) > 0) return std::nullopt;
      return Result<bool>(true);
    }
    return std::nullopt;
  };
}

SshConnection::Step<bool> close_step(std::shared_ptr<StatsProbe> p) {
  return [p](ssh_session s) -> std::optional<Result<bool>> {
    probe_close(*p, s);
    return Result<bool>(true);
  };
}

// Releases the statistics lock on every way out of the command.
struct LockGuard {
  std::shared_ptr<StatsLock> lock;
  ~LockGuard() {
    if (lock) lock->release();
  }
};

}  // namespace

asio::awaitable<Result<Json>> ssh_host_stats(std::shared_ptr<SshState> state, std::uint32_t session_id) {
  auto session = state->session_get(session_id);
  if (!session) co_return std::move(session).error();
  SshHandle conn = session->handle;
  std::shared_ptr<StatsLock> lock = session->stats_lock;
  if (!lock || !lock->try_take())
    co_return AppError::text(ErrorCode::Busy, "reading the server metrics of SSH session " + std::to_string(session_id));
  LockGuard guard{lock};

  const auto deadline = Clock::now() + std::chrono::milliseconds(stats_timeouts().sample_ms.load());
  const auto close_limit = std::chrono::milliseconds(stats_timeouts().close_ms.load());
  auto probe = std::make_shared<StatsProbe>();

  auto opened = co_await run_until<bool>(conn, open_step(probe), deadline);
  if (!opened) {
    // The open goes on on the I/O thread; the close queued behind it ends the channel.
    conn->submit<bool>(close_step(probe), [](Result<bool>) {});
    co_return AppError::text(ErrorCode::Timeout, kTimeoutText);
  }
  if (!*opened) co_return std::move(*opened).error();

  auto exchanged = co_await run_until<bool>(conn, exchange_step(probe), deadline);
  auto close_deadline = Clock::now() + close_limit;
  (void)co_await run_until<bool>(conn, close_step(probe), close_deadline);

  if (!exchanged) co_return AppError::text(ErrorCode::Timeout, kTimeoutText);
  if (!*exchanged) co_return std::move(*exchanged).error();
  // The exchange step has finished, so the output is no longer touched by the I/O thread.
  const std::string text = to_valid_utf8(probe->out);
  HostStats stats = host_stats_parse(text, static_cast<std::uint64_t>(now_ms()));
  co_return host_stats_json(stats);
}

void register_ssh_stats_commands(CommandTable& table) {
  table.add(async_command("ssh_host_stats", ssh_host_stats, State<SshState>, Arg<std::uint32_t>{"sessionId"}));
}

}  // namespace tv
