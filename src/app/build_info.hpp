#pragma once
// Build information and the product's identity.

#include <string>
#include <string_view>

#include "app/json.hpp"

namespace tv {

inline constexpr const char* kProductName = "Tessivar";
inline constexpr const char* kVersion = "0.2.0";
inline constexpr const char* kBuildDate = "2026-10-24";

// "unknown" unless the value is exactly 40 hexadecimal digits.
std::string commit_or_unknown(std::string_view build_value);
// AppInfo, keys in their fixed order.
Json app_info_json();
Json app_info_json_for(std::string_view build_commit);
// "Tessivar/0.2.0 (Linux; x64)".
std::string user_agent();

}  // namespace tv
