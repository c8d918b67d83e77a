/*
 * Carries one sample of a remote host from script output to JSON. The sampler sends kStatsScript
 * to a shell, collects at most kStatsMaxOutput bytes, and passes the text to host_stats_parse;
 * host_stats_json then turns the resulting HostStats into the command's reply. The readings are
 * optional, so a sample can lack some and still be returned.
 */
#pragma once
// The remote host statistics: the script that samples a server and the pure reader of its
// "@@"-sectioned output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"

namespace tv {

struct HostCpu {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;
};
struct HostMemory {
  std::uint64_t total_kb = 0;
  std::uint64_t available_kb = 0;
};
struct HostNetwork {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};
struct HostDisk {
  std::string mount;
  std::uint64_t total_kb = 0;
  std::uint64_t used_kb = 0;
  std::uint64_t available_kb = 0;
  std::uint8_t use_percent = 0;
};
struct HostSession {
  std::string user;
  std::optional<std::string> tty;
  std::optional<std::string> from;
  std::optional<std::string> since;
  bool operator==(const HostSession&) const = default;
};

struct HostStats {
  std::string os;
  bool supported = false;
  std::optional<HostCpu> cpu;
  std::optional<HostMemory> memory;
  std::optional<HostNetwork> network;
  std::optional<double> uptime_secs;
  std::vector<HostSession> sessions;
  std::optional<HostDisk> disk;
  // Taken from this program's clock once the exchange is over, not from the remote host.
  std::uint64_t sampled_at_ms = 0;
};

Json host_stats_json(const HostStats& s);

// The script run with "/bin/sh -s"; sent unchanged as its standard input.
extern const std::string_view kStatsScript;

// The sampler stops reading at this many bytes and treats the sample as complete, so the last line
// handed to the parser may be cut short.
inline constexpr std::size_t kStatsMaxOutput = 65536;
inline constexpr std::size_t kStatsMaxText = 64;
inline constexpr std::size_t kStatsMaxSessions = 64;

std::string stats_text_clean(std::string_view s);
std::optional<std::string> stats_text_opt(std::string_view s);
std::optional<HostSession> stats_who_line_parse(std::string_view line);
std::optional<HostSession> stats_loginctl_line_parse(std::string_view line);

HostStats host_stats_parse(std::string_view output, std::uint64_t sampled_at_ms);

}  // namespace tv
