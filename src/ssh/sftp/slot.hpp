#pragma once
// The SFTP slot of an SSH session: at most one client, opened on first use by one caller at
// a time and handed to every later caller. When its channel has ended the slot counts as
// empty again, so the next use opens a new channel.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "app/result.hpp"
#include "app/runtime.hpp"
#include "ssh/session/connection.hpp"
#include "ssh/state.hpp"
#include "ssh/sftp/client.hpp"

namespace tv {

// Deadlines of the client; tests shorten them.
struct SftpTimeouts {
  std::chrono::milliseconds open_reply{10000};
  std::chrono::milliseconds request{30000};
};
SftpTimeouts& sftp_timeouts();

class SftpSlot {
 public:
  // The open client, or none (never opened, or its channel has ended).
  SftpClientPtr current();
  // Takes the opening permit; waiters queue without blocking a thread.
  asio::awaitable<void> acquire();
  void release();
  void set(SftpClientPtr c);

 private:
  std::mutex mu_;
  SftpClientPtr client_;
  bool taken_ = false;
  std::deque<std::function<void()>> waiters_;
};

// The session's client: `notConnected` for an unknown id or a closed connection (tested
// before the slot), `ssh` when the channel or the SFTP opening fails.
asio::awaitable<Result<SftpClientPtr>> sftp_session_get(std::shared_ptr<SshState> state, std::uint32_t session_id);

// Opening exchanges started in this process (for tests that check callers share one).
std::uint64_t sftp_openings_started();

// Opens an SFTP channel on the connection and the client on it.
asio::awaitable<Result<SftpClientPtr>> sftp_open_on(SshHandle conn);

}  // namespace tv
