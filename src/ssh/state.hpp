#pragma once
// The SSH sessions of the process: the shared state, the session lookup and the connect events.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/channel.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "ssh/session/connection.hpp"
#include "ssh/session/prompts.hpp"

namespace tv {

class TerminalRegistry;  // ssh/terminal.hpp
class SftpSlot;          // the session's SFTP client, opened on first use

// The one-permit lock that keeps statistics samples of one session from overlapping.
struct StatsLock {
  std::atomic<bool> taken{false};
  bool try_take() { return !taken.exchange(true); }
  void release() { taken.store(false); }
};

struct SshSession {
  std::string alias;
  SshHandle handle;
  std::shared_ptr<SftpSlot> sftp;
  std::shared_ptr<StatsLock> stats_lock;
};

class SshState {
 public:
  SshState();

  PromptRegistryPtr prompts;
  std::shared_ptr<TerminalRegistry> terminals;

  std::mutex sessions_mu;
  std::map<std::uint32_t, SshSession> sessions;
  std::atomic<std::uint32_t> next_session_id{0};

  // The lookup every command that takes a `sessionId` uses: an unknown id, or a session whose
  // connection has closed, is `notConnected`.
  Result<SshSession> session_get(std::uint32_t id);
};

// Serialises one connect event and sends it; false when the channel is gone.
bool ssh_event_json(Channel& channel, const Json& event);

}  // namespace tv
