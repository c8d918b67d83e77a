/*
 * Creates the shared SSH state with its registries and looks up live sessions by id.
 */
#include "ssh/state.hpp"

#include "ssh/session/terminal.hpp"

namespace tv {

SshState::SshState()
    : prompts(std::make_shared<PromptRegistry>()), terminals(std::make_shared<TerminalRegistry>()) {}

Result<SshSession> SshState::session_get(std::uint32_t id) {
  std::lock_guard lock(sessions_mu);
  auto it = sessions.find(id);
  if (it == sessions.end() || !it->second.handle || it->second.handle->is_closed()) return AppError::not_connected(id);
  // A copy, so the caller holds no reference into the map after the lock is released.
  return it->second;
}

bool ssh_event_json(Channel& channel, const Json& event) { return channel.send(event); }

}  // namespace tv
