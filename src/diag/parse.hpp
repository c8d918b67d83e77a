#pragma once
// Readers of the system tools' text output: numbers, time units, addresses, ping reply lines
// and traceroute / tracepath hop lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "diag/runs.hpp"

namespace tv {

using IpAddress = asio::ip::address;

// Strict forms only: four dotted decimal numbers 0..255 without leading zeros, or an IPv6
// address in standard text form without a zone.
std::optional<IpAddress> parse_ip_strict(std::string_view text);
// Dotted decimal, or the RFC 5952 form of IPv6.
std::string ip_text(const IpAddress& a);

// The decimal number at the start of `text` ("," or "." as the separator) and the bytes it covers.
std::optional<std::pair<double, std::size_t>> parse_leading_number(std::string_view text);
// Whether `text` (what follows a number) begins with a milliseconds unit.
bool ms_unit_follows(std::string_view text);
// An address token as tools print it: "(192.0.2.1)", "192.0.2.1:", "[2001:db8::1]:".
std::optional<IpAddress> parse_ip_token(std::string_view token);

struct PingReply {
  double rttMs = 0;
  std::optional<std::uint8_t> ttl;
  bool operator==(const PingReply&) const = default;
};
// The reply in one system `ping` run's standard output, if any.
std::optional<PingReply> ping_output_parse(std::string_view output);

struct TraceHop {
  std::uint32_t hop = 0;
  std::optional<IpAddress> address;
  std::vector<std::optional<double>> probes;
};
// One line of traceroute or tracepath output; none when it is no hop line.
std::optional<TraceHop> trace_line_parse(std::string_view line);
// Splits at Unicode White_Space.
std::vector<std::string_view> split_unicode_space(std::string_view line);

DiagSummary trace_summary_build(const std::vector<TraceHop>& hops, const IpAddress& destination);

}  // namespace tv
