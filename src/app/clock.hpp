#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace tv {

// Milliseconds since the UNIX epoch; 0 before the epoch, saturating at INT64_MAX.
std::int64_t now_ms();
// RFC 3339 date-time to UTC milliseconds (sub-millisecond fraction cut off); none when invalid.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace tv
