#pragma once
// The ping run: probes through an unprivileged ICMP echo socket, or the system `ping` where
// no such socket can be opened.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/runs.hpp"
#include "diag/parse.hpp"
#include "diag/target.hpp"

namespace tv {

struct SystemPing {
  std::filesystem::path program;
  std::vector<std::string> args;  // "-c" "1" "-W" "2" and the address
};
std::optional<SystemPing> system_ping_find(const IpAddress& address);
AppError ping_unavailable_error(const std::optional<std::string>& error_text);

// How a probe ended.
struct ProbeOutcome {
  enum Kind { Lost, Reply, FallBack, Failed } kind = Lost;
  double rttMs = 0;
  std::optional<std::uint8_t> ttl;
  std::string error;  // Failed: the start error's text
};

class IcmpPinger;
// Opens the run's ICMP echo socket on the strand; none when any step fails.
std::shared_ptr<IcmpPinger> icmp_pinger_open(asio::strand<asio::io_context::executor_type> strand,
                                             const IpAddress& address);

// Tests answer probes themselves: the hook is told of every probe (its seq, and whether it
// goes through the system ping) and answers it through the callback, from any thread.
using PingProbeHook = std::function<void(std::uint32_t seq, bool system, std::function<void(ProbeOutcome)> answer)>;
void set_ping_probe_hook(PingProbeHook hook);

// Whether this process may open unprivileged ICMP echo sockets now.
bool icmp_sockets_available();

asio::awaitable<RunOutcome> diag_ping_run(RunContext& cx, DiagTarget target, std::uint32_t count,
                                          std::chrono::milliseconds interval, NotifyOptions notify);

}  // namespace tv
