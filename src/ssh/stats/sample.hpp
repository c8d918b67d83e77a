#pragma once
// `ssh_host_stats`: one statistics sample of a remote host, taken through an exec channel of
// the session's connection.

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/dispatcher.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "ssh/stats/parse.hpp"

namespace tv {

class SshState;

// Deadlines of a sample. Tests shorten them; the program keeps the defaults.
struct StatsTimeouts {
  std::atomic<long long> sample_ms{5000};
  std::atomic<long long> close_ms{1000};
};
StatsTimeouts& stats_timeouts();

asio::awaitable<Result<Json>> ssh_host_stats(std::shared_ptr<SshState> state, std::uint32_t session_id);

void register_ssh_stats_commands(CommandTable& table);

}  // namespace tv
