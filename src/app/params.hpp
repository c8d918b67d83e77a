/*
 * Turns one JSON argument into a C++ value, with the branch picked at compile time from the target
 * type. The built-in branches test the JSON type first, so the string "5" is not read as an
 * integer, and they leave `out` untouched on failure.
 */
#pragma once
// Reading command arguments from the call's JSON object into typed values.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "app/json.hpp"

namespace tv {

const char* json_type_name(const Json& j);

// Converts one argument value. Returns false with a reason text when it cannot.
// Types other than the built-in ones are read through their nlohmann `from_json`.
template <class T>
bool arg_from_json(const Json& j, T& out, std::string& reason) {
  if constexpr (std::is_same_v<T, Json>) {
    out = j;
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) {
      reason = std::string("invalid type: ") + json_type_name(j) + ", expected a string";
      return false;
    }
    out = j.get<std::string>();
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must come before the integral branch, because std::is_integral_v<bool> is true.
    if (!j.is_boolean()) {
      reason = std::string("invalid type: ") + json_type_name(j) + ", expected a boolean";
      return false;
    }
    out = j.get<bool>();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    using L = std::numeric_limits<T>;
    // Tested first because is_number_integer() is true for unsigned values too. With an 8-bit
    // unsigned T, 300 exceeds 255 and is refused.
    if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(L::max())) {
        reason = "invalid value: integer `" + std::to_string(v) + "`, out of range";
        return false;
      }
      out = static_cast<T>(v);
      return true;
    }
    if (j.is_number_integer()) {
      const auto v = j.get<std::int64_t>();
      // For an unsigned T the minimum is 0, so -1 is refused here. The upper bound is compared as
      // unsigned, and `v > 0` keeps a negative value from turning into a huge one.
      if (v < static_cast<std::int64_t>(L::min()) ||
          (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(L::max()))) {
        reason = "invalid value: integer `" + std::to_string(v) + "`, out of range";
        return false;
      }
      out = static_cast<T>(v);
      return true;
    }
    reason = std::string("invalid type: ") + json_type_name(j) + ", expected an integer";
    return false;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) {
      reason = std::string("invalid type: ") + json_type_name(j) + ", expected a number";
      return false;
    }
    out = j.get<T>();
    return true;
  } else {
    try {
      out = j.get<T>();
      return true;
    } catch (const std::exception& ex) {
      reason = ex.what();
      return false;
    }
  }
}

}  // namespace tv
