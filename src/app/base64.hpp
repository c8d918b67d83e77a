#pragma once
// Base64 text (standard alphabet, with padding).
//
// Two encoders, one alphabet. `base64_encode` is libsodium's constant-time encoder: use it for
// anything secret (keys, digests of secrets), where table look-ups indexed by the data could
// leak it through the cache. `base64_append_bulk` is a plain table encoder for bulk bytes that
// are no secret of ours (terminal output on its way to the page), several times faster.

#include <optional>
#include <string>
#include <string_view>

namespace tv {

std::string base64_encode(std::string_view bytes);
// Strict decoding: the canonical padding, zero unused bits, nothing outside the alphabet; the
// empty text is the empty byte string. Constant-time, so keys may pass through it.
std::optional<std::string> base64_decode(std::string_view text);

// Appends the base64 text of `bytes` to `out`; not constant-time.
void base64_append_bulk(std::string& out, std::string_view bytes);
std::string base64_encode_bulk(std::string_view bytes);

}  // namespace tv
