#pragma once
// The TCP connect run: one plain connection per interval to the target's port.

#include <chrono>
#include <cstdint>

#include "diag/runs.hpp"
#include "diag/target.hpp"

namespace tv {

// The failure text of one connect attempt.
std::string tcp_failure_text(const asio::error_code& ec);

asio::awaitable<RunOutcome> diag_tcp_run(RunContext& cx, DiagTarget target, std::uint16_t port, std::uint32_t count,
                                         std::chrono::milliseconds interval, NotifyOptions notify);

}  // namespace tv
