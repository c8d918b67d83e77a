#pragma once
// Text helpers: UTF-8 checks and repair, path texts, Unicode white space.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

bool is_valid_utf8(std::string_view s);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s);
// A path as text, invalid UTF-8 replaced with U+FFFD.
std::string path_text(const std::filesystem::path& p);
// `s` as valid UTF-8 of at most `max_bytes` bytes: cut on a code point boundary, and "…" added
// when anything was left out (the mark counts in the bound). For texts that others send us and
// that end up in messages.
std::string text_cut(std::string_view s, std::size_t max_bytes);

// Decodes the code point at s[i] and advances i; none for an invalid sequence (i advances by 1).
std::optional<char32_t> utf8_next(std::string_view s, std::size_t& i);
bool is_unicode_space(char32_t c);
// Leading and trailing Unicode white space removed.
std::string trim_unicode(std::string_view s);
// Number of code points (Unicode scalar values) of valid UTF-8 text.
std::size_t utf8_length(std::string_view s);
// The full Unicode lower-case mapping, independent of the process locale (U+0130 becomes
// "i" + U+0307, a capital sigma at the end of a word becomes U+03C2). Invalid sequences
// become U+FFFD.
std::string to_lower_unicode(std::string_view s);

// A message template with its "{}" placeholders replaced by the values, in order (placeholders
// beyond the values stay as they are; the values are never searched for placeholders).
std::string text_fill(std::string_view templ, std::initializer_list<std::string_view> values);

}  // namespace tv
