#pragma once
// One SSH connection and the thread that alone touches its libssh session.
//
// libssh sessions are not thread-safe, so after the handshake every use of the session —
// channel opens, requests, writes, reads, keep-alive, disconnect — runs on the connection's
// I/O thread. Other threads hand it operations through a queue and wake it with an eventfd.
// An operation is a step function that the thread calls until it reports done, so a write
// waiting for the remote window or a channel open waiting for the server's confirmation never
// stalls the other channels. Long-lived channel consumers (terminal output, later the SFTP
// reader and exec channels) are readers that the thread polls on every turn.

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/result.hpp"
#include "app/runtime.hpp"

namespace tv {

struct ConnectionSettings {
  std::uint64_t keepalive_interval_s = 30;
  std::uint32_t keepalive_count_max = 3;
};

// A channel consumer polled by the I/O thread. `poll` returns false once the reader is done
// (it is then dropped); `connection_ended` is called instead when the connection ends first.
//
// libssh reads whole packets from the socket inside any channel call, also on behalf of other
// channels, and holds their data while the socket no longer polls readable. So the I/O thread
// sleeps only after a turn in which the readers' own calls took no packet from the socket and
// no reader reports `more_ready`; a reader that stops early with data still held for it must
// say so.
class ChannelReader {
 public:
  virtual ~ChannelReader() = default;
  virtual bool poll(ssh_session session) = 0;
  virtual void connection_ended() = 0;
  // True when the reader left data that it could take now (it keeps its turns short so the
  // other channels get theirs): the I/O thread then goes round again without sleeping.
  virtual bool more_ready() const { return false; }
  // True while the reader waits for something no socket event or `wake` announces (the I/O
  // thread then naps briefly instead of sleeping).
  virtual bool backed_up() const { return false; }
};

class SshConnection : public std::enable_shared_from_this<SshConnection> {
 public:
  // Takes a connected, authenticated session (the caller keeps no pointer to it) and starts
  // the I/O thread.
  static std::shared_ptr<SshConnection> start(ssh_session session, ConnectionSettings settings);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  bool is_closed() const { return closed_.load(); }

  // A step runs on the I/O thread until it returns a value. It is given the session, or null
  // when the connection has ended (it must then finish with an error).
  template <class T>
  using Step = std::function<std::optional<Result<T>>(ssh_session)>;

  // Runs `step` on the I/O thread and delivers its result through `done` (on the I/O thread).
  template <class T>
  void submit(Step<T> step, std::function<void(Result<T>)> done) {
    enqueue([step = std::move(step), done = std::move(done)](ssh_session s) mutable -> bool {
      auto r = step(s);
      if (!r && s) return false;
      if (!r) r.emplace(AppError::text(ErrorCode::Ssh, "the connection is closed"));
      done(std::move(*r));
      return true;
    });
  }

  // Awaitable form of `submit`: resumes the calling coroutine on its own executor.
  template <class T>
  asio::awaitable<Result<T>> call(Step<T> step) {
    auto ex = co_await asio::this_coro::executor;
    auto self = shared_from_this();
    // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
    auto init = [self, step = std::move(step), ex](auto handler) mutable {
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      self->submit<T>(std::move(step), [h, ex](Result<T> r) {
        asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
      });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<T>)>(std::move(init),
                                                                                          asio::use_awaitable);
  }

  void add_reader(std::shared_ptr<ChannelReader> reader);

  // Sends a disconnect (reason by-application) and ends the connection; returns once the
  // request has been handed to the I/O thread's session.
  asio::awaitable<void> disconnect();
  // The same without waiting.
  void disconnect_now();

  // Wakes the I/O thread (for readers whose consumer has made room).
  void wake();

  // Bytes of packet payload libssh has taken from the socket since the I/O thread started:
  // what the server sent that reached this process, whether a reader has taken it or not.
  std::uint64_t received_bytes() const { return received_bytes_.load(); }

  // Number of I/O threads alive in the process (for tests that check nothing is left behind).
  static int live_threads();
  // Number of connections not yet destroyed, ended or not (for the same tests: whatever still
  // holds one keeps its wake-up descriptor open).
  static int live_connections();

 private:
  SshConnection(ssh_session session, ConnectionSettings settings);
  void enqueue(std::function<bool(ssh_session)> op);
  void run();
  void end_all();
  void keepalive_tick();

  ssh_session session_;
  ConnectionSettings settings_;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::deque<std::function<bool(ssh_session)>> incoming_;
  std::vector<std::shared_ptr<ChannelReader>> new_readers_;
  bool stop_requested_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> received_bytes_{0};
  std::thread thread_;

  // I/O thread only.
  std::vector<std::function<bool(ssh_session)>> active_;
  std::vector<std::shared_ptr<ChannelReader>> readers_;
  std::chrono::steady_clock::time_point last_heard_;
  std::uint32_t keepalives_unanswered_ = 0;
  bool keepalive_pending_ = false;
};

using SshHandle = std::shared_ptr<SshConnection>;

// Ends a session for good: an optional disconnect (reason by-application), then its memory and
// its socket.
void ssh_session_release(ssh_session s, bool goodbye);

// The libssh error text of a session (or a short fallback when it has none).
std::string ssh_error_text(ssh_session s);

}  // namespace tv
