#pragma once
// The traceroute run: the system's traceroute, or tracepath where it is missing, read line by
// line while it runs.

#include <cstdint>
#include <vector>

#include "diag/runs.hpp"
#include "diag/system.hpp"
#include "diag/target.hpp"

namespace tv {

std::vector<ToolInvocation> trace_candidates(const IpAddress& destination, std::uint8_t max_hops);

// The programs the run tries, in order (tests point them at stand-ins).
void set_trace_programs(std::vector<std::string> programs);

asio::awaitable<RunOutcome> diag_traceroute_run(RunContext& cx, DiagTarget target, std::uint8_t max_hops);

}  // namespace tv
