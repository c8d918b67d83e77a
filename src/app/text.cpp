/*
 * Decodes, repairs, trims, cuts, measures and lower-cases UTF-8 text, and fills message templates.
 * The scanning loops share one decoder, utf8_next, which moves the caller's index forward by at
 * least one byte on every call, so they end on broken input too. Repair builds on the validity
 * check, and cutting builds on repair, so a cut text is valid whatever came in. ASCII runs take a
 * shortcut past the decoder in the check and in lower-casing. The functions keep no state between
 * calls.
 */
#include "app/text.hpp"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tv {

// The caller must ensure i < s.size(), as the first byte is read unchecked. The lead byte gives
// the length and the first payload bits, and each continuation byte adds six more: C3 A9 starts as
// 3, then (3 << 6) | 0x29 gives U+00E9.
std::optional<char32_t> utf8_next(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; cp = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    // A stray continuation byte or an impossible lead byte.
    ++i;
    return std::nullopt;
  }
  // The sequence is truncated. Stepping one byte, not to the end, lets the bytes after it be
  // judged on their own.
  if (i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 would decode to 0, below the minimum 0x80 for two bytes), values
  // past U+10FFFF and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

namespace {

// The length of the leading run of ASCII bytes, eight at a time: names and paths are mostly
// ASCII, and a listing of a large folder passes each of them through here several times.
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    // Copied with memcpy because the text may start at any alignment.
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // The mask tests the top bit of all eight bytes at once, so byte order does not matter. The
    // byte loop below then finds the exact place, and also handles a tail shorter than eight.
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = ascii_prefix(s);
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!utf8_next(s, i)) return false;
  }
  return true;
}

// Each rejected byte gets its own U+FFFD, so a three-byte sequence missing its last byte yields
// two marks. The result can therefore be up to three times as long as the input.
std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    if (utf8_next(s, i)) {
      out.append(s.substr(start, i - start));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

// A text in which something was replaced no longer names the file, so use it for showing and not
// for opening.
std::string path_text(const std::filesystem::path& p) { return to_valid_utf8(p.native()); }

std::string text_cut(std::string_view s, std::size_t max_bytes) {
  static constexpr std::string_view kMark = "\xE2\x80\xA6";  // …
  // Only the head is looked at, so a text of megabytes costs no more than a short one.
  const std::string_view part = s.substr(0, max_bytes + 1);
  std::string t = to_valid_utf8(part);
  // Both tests are needed: repair can make a short text longer than the bound.
  if (part.size() == s.size() && t.size() <= max_bytes) return t;
  // With a bound of 10, "hello world" (11 bytes) has room for 7 bytes, giving "hello w" plus the
  // 3-byte mark. A code point split by the head cut above starts beyond this room, so its
  // replacement is dropped.
  const std::size_t room = max_bytes > kMark.size() ? max_bytes - kMark.size() : 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < t.size();) {
    utf8_next(t, i);
    if (i > room) break;
    end = i;
  }
  t.resize(end);
  t += kMark;
  return t;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends at U+200A, so the zero width space U+200B does not count as white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  // forward
  while (begin < end) {
    std::size_t i = begin;
    auto cp = utf8_next(s, i);
    // An undecodable byte counts as text, so trimming stops there and keeps it.
    if (!cp || !is_unicode_space(*cp)) break;
    begin = i;
  }
  // backward: find the last non-space code point
  std::size_t last_end = begin;
  // Scans forward again, as the decoder cannot step back, and remembers the end of the last
  // non-space. For " a b " begin is 1 and last_end becomes 4, which leaves "a b".
  std::size_t i = begin;
  while (i < end) {
    auto cp = utf8_next(s, i);
    if (!cp || !is_unicode_space(*cp)) last_end = i;
  }
  return std::string(s.substr(begin, last_end - begin));
}

// In invalid text each rejected byte counts as one.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    utf8_next(s, i);
    ++n;
  }
  return n;
}

namespace {

void append_utf8(std::string& out, char32_t c) {
  char buf[6];
  // GLib writes up to six bytes and no terminator, hence the buffer size and the explicit length.
  const int n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

bool is_cased(char32_t c) {
  const auto g = static_cast<gunichar>(c);
  return g_unichar_isupper(g) || g_unichar_islower(g) || g_unichar_istitle(g);
}

// Close to Unicode's Case_Ignorable: marks, format characters, modifiers and the few
// punctuation marks that may stand inside a word.
bool is_case_ignorable(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      break;
  }
  return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`' || c == 0xB7 || c == 0x2019 ||
         c == 0x2018 || c == 0x2024 || c == 0x2027;
}

}  // namespace

std::string to_lower_unicode(std::string_view s) {
  if (ascii_prefix(s) == s.size()) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  std::vector<char32_t> cps;
  cps.reserve(s.size());
  // Decoded into an array first because the sigma rule has to look both ways from a character.
  for (std::size_t i = 0; i < s.size();) cps.push_back(utf8_next(s, i).value_or(0xFFFD));
  std::string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < cps.size(); ++k) {
    const char32_t c = cps[k];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == 0x130) {
      // g_unichar_tolower returns a single character, so this two-character mapping is written out
      // by hand.
      out.append("i\xCC\x87");
    } else if (c == 0x3A3) {
      // Final sigma: preceded by a cased letter and not followed by one (case-ignorable
      // characters skipped on both sides).
      bool before = false;
      // The test-then-decrement form visits k-1 down to 0 and ends without using a wrapped index,
      // also when k is 0.
      for (std::size_t j = k; j-- > 0;) {
        if (is_case_ignorable(cps[j])) continue;
        before = is_cased(cps[j]);
        break;
      }
      bool after = false;
      for (std::size_t j = k + 1; j < cps.size(); ++j) {
        if (is_case_ignorable(cps[j])) continue;
        after = is_cased(cps[j]);
        break;
      }
      // In "ΟΔΟΣ" the sigma has a letter before and none after, so it becomes U+03C2. A sigma
      // standing alone has none before and becomes U+03C3.
      append_utf8(out, before && !after ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, g_unichar_tolower(static_cast<gunichar>(c)));
    }
  }
  return out;
}

std::string text_fill(std::string_view templ, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  std::size_t i = 0;
  while (i < templ.size()) {
    // At the last character compare sees one byte at most, so a lone "{" is copied as it is. "{}
    // of {}" with the single value "3" gives "3 of {}".
    if (next != values.end() && templ.compare(i, 2, "{}") == 0) {
      out.append(*next++);
      i += 2;
    } else {
      out.push_back(templ[i++]);
    }
  }
  return out;
}

}  // namespace tv
