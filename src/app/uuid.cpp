/*
 * Makes random UUIDs with libuuid and converts between UUID texts and their 16 raw bytes. Reading
 * first picks the form by length and reduces it to 32 characters, then checks these as hexadecimal
 * while packing them. The validity check is that same conversion with its result dropped, so the
 * two cannot disagree.
 */
#include "app/uuid.hpp"

#include <uuid/uuid.h>

#include <cctype>

namespace tv {

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::optional<std::string> uuid_bytes(std::string_view t) {
  auto hyphenated_body = [](std::string_view s) -> std::optional<std::string> {
    if (s.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // The hyphens of the 8-4-4-4-12 grouping. Dropping these four leaves 32 of the 36
      // characters.
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash) {
        if (s[i] != '-') return std::nullopt;
      } else {
        digits.push_back(s[i]);
      }
    }
    return digits;
  };
  std::optional<std::string> digits;
  if (t.size() == 32) {
    digits = std::string(t);
  } else if (t.size() == 36) {
    digits = hyphenated_body(t);
  } else if (t.size() == 38 && t.front() == '{' && t.back() == '}') {
    digits = hyphenated_body(t.substr(1, 36));
  } else if (t.size() == 45) {
    std::string prefix(t.substr(0, 9));
    // The prefix may be in either case.
    for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (prefix == "urn:uuid:") digits = hyphenated_body(t.substr(9));
  }
  if (!digits) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Raw bytes, possibly with zeros among them, so use the string's size and not its C string.
  std::string out(16, '\0');
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = nibble((*digits)[2 * i]), lo = nibble((*digits)[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string uuid_text(std::string_view bytes16) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16 && i < bytes16.size(); ++i) {
    // Counted in bytes: 4, 6, 8 and 10 bytes are 8, 12, 16 and 20 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto b = static_cast<unsigned char>(bytes16[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool uuid_text_valid(std::string_view t) { return uuid_bytes(t).has_value(); }

}  // namespace tv
