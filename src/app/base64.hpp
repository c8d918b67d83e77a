#pragma once
// Base64 text (standard alphabet, with padding).

#include <optional>
#include <string>
#include <string_view>

namespace tv {

std::string base64_encode(std::string_view bytes);
// Strict decoding: the canonical padding, zero unused bits, nothing outside the alphabet; the
// empty text is the empty byte string. Constant-time, so keys may pass through it.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tv
