/*
 * Decides whether a text may serve as an id, host alias, colour or theme name, and tidies optional
 * texts and line ends. The id, colour and theme checks compare bytes against ASCII ranges, so a
 * byte of a multi-byte character fails them. The alias and control-character checks walk code
 * points through utf8_next, which moves the index it is given.
 */
#include "stores/validators.hpp"


#include "app/text.hpp"

namespace tv {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

template <class Pred>
bool any_code_point(std::string_view s, Pred pred) {
  // utf8_next must advance i even when it yields no code point, or this loop would not end.
  // Malformed bytes are stepped over without reaching pred, whereas is_valid_host_alias refuses
  // them.
  std::size_t i = 0;
  while (i < s.size()) {
    auto cp = utf8_next(s, i);
    if (cp && pred(*cp)) return true;
  }
  return false;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_valid_store_id(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool has_control_chars(std::string_view s) { return any_code_point(s, is_control); }

bool has_control_chars_multiline(std::string_view s) {
  return any_code_point(s, [](char32_t c) { return is_control(c) && c != U'\t' && c != U'\n'; });
}

bool is_valid_host_alias(std::string_view s) {
  if (s.empty() || s.front() == '-') return false;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    auto cp = utf8_next(s, i);
    if (!cp) return false;
    const char32_t c = *cp;
    if (is_control(c) || is_unicode_space(c)) return false;
    switch (c) {
      case U'*': case U'?': case U'!': case U'"': case U'\'': case U'`': case U'\\': case U',':
        return false;
      default:
        break;
    }
    // Counts code points, not bytes: 255 two-byte letters (510 bytes) pass, and one more makes the
    // count 256 and fails.
    if (++count > 255) return false;
  }
  return true;
}

bool is_valid_hex_color(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    if (!is_hex_digit(s[i])) return false;
  }
  return true;
}

bool is_valid_theme_id(std::string_view s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::optional<std::string> trim_optional(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  std::string t = trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

AppError invalid_name_error(std::string_view text) { return AppError::invalid_name(std::string(text)); }

std::string crlf_to_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Drops a carriage return just before a line feed, so "a\r\nb\r" becomes "a\nb\r". The lone
    // one at the end stays and still fails has_control_chars_multiline.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace tv
