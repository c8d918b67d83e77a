#include "app/uuid.hpp"

#include <uuid/uuid.h>

#include <cctype>

namespace tv {

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

bool uuid_text_valid(std::string_view t) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  auto all_hex = [&](std::string_view s) {
    for (char c : s) {
      if (!hex(c)) return false;
    }
    return true;
  };
  auto hyphenated = [&](std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? s[i] != '-' : !hex(s[i])) return false;
    }
    return true;
  };
  if (t.size() == 32) return all_hex(t);
  if (t.size() == 36) return hyphenated(t);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') return hyphenated(t.substr(1, 36));
  if (t.size() == 45) {
    std::string prefix(t.substr(0, 9));
    for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return prefix == "urn:uuid:" && hyphenated(t.substr(9));
  }
  return false;
}

}  // namespace tv
