/*
 * Turns the JSON that the page sends for a profile into a ProfileInput, and that into a Profile.
 * from_json looks at shape alone: value types, array length and the two required keys, and it
 * throws on a misfit. wt_profile_validate then trims, normalises and checks the content, returning
 * the first broken rule as an error value instead of throwing. The helpers above them are
 * stateless tests and edits of text.
 */
#include "wt/profile_input.hpp"

#include <cmath>
#include <stdexcept>

#include "app/text.hpp"
#include "stores/store_file.hpp"
#include "stores/validators.hpp"

namespace tv {
namespace {

namespace sj = store_json;

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Every code point passes `ok`; false for invalid UTF-8.
template <class Pred>
bool all_code_points(std::string_view s, Pred ok) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto cp = utf8_next(s, i);
    if (!cp || !ok(*cp)) return false;
  }
  return true;
}

bool valid_host(std::string_view host) {
  const std::size_t len = utf8_length(host);
  // The length test comes first because front() needs a non-empty view. A leading '-' is refused
  // since the host becomes the argument right after ssh.exe, which would read it as an option.
  if (len < 1 || len > 255 || host.front() == '-') return false;
  return all_code_points(host, [](char32_t c) {
    return c < 0x80 && (is_ascii_alnum(c) || std::u32string_view(U"._@%+:-[]").find(c) != std::u32string_view::npos);
  });
}

bool valid_icon(std::string_view icon) {
  const std::size_t len = utf8_length(icon);
  if (len < 1 || len > 16) return false;
  return all_code_points(icon, [](char32_t c) {
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    return !control && !is_unicode_space(c) && !is_ascii_alnum(c) &&
           std::u32string_view(U"\\/:.\"").find(c) == std::u32string_view::npos;
  });
}

std::string remove_variation_selector(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static constexpr std::string_view kVs16 = "\xEF\xB8\x8F";  // U+FE0F
  std::size_t i = 0;
  while (i < s.size()) {
    // Comparing bytes is enough: 0xEF only ever starts a UTF-8 sequence, so a match cannot begin
    // inside another character. Near the end substr gives a shorter view, which never matches.
    if (s.substr(i, kVs16.size()) == kVs16) {
      i += kVs16.size();
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

AppError rule(const char* text) { return invalid_name_error(text); }

}  // namespace

void from_json(const Json& j, ProfileInput& out) {
  // Filled in a local, so `out` keeps its old value when anything below throws.
  ProfileInput p;
  bool has_name = false, has_kind = false;
  if (j.is_array() && j.size() != 11) {
    throw std::invalid_argument("invalid length " + std::to_string(j.size()) +
                                ", expected struct ProfileInput with 11 elements");
  }
  // The callback gets the position of a key in this list, so the list and the switch must change
  // together. An empty string means that the value was accepted.
  std::string err = sj::record(
      j,
      {"id", "name", "kind", "host", "commandline", "startingDirectory", "icon", "colorScheme", "tabColor",
       "fontFace", "fontSize"},
      "struct ProfileInput", true, "", [&](std::size_t i, const Json& v, const std::string& at) -> std::string {
        switch (i) {
          case 0: return sj::optional_text(v, p.id, at);
          case 1: has_name = true; return sj::text(v, p.name, at);
          case 2: has_kind = true; return profile_kind_from_json(v, p.kind, at);
          case 3: return sj::optional_text(v, p.host, at);
          case 4: return sj::optional_text(v, p.commandline, at);
          case 5: return sj::optional_text(v, p.startingDirectory, at);
          case 6: return sj::optional_text(v, p.icon, at);
          case 7: return sj::optional_text(v, p.colorScheme, at);
          case 8: return sj::optional_text(v, p.tabColor, at);
          case 9: return sj::optional_text(v, p.fontFace, at);
          default: {
            if (v.is_null()) return {};
            double d = 0;
            std::string e = sj::f64(v, d, at);
            if (e.empty()) p.fontSize = d;
            return e;
          }
        }
      });
  // A value that does not fit is reported before a missing field.
  if (!err.empty()) throw std::invalid_argument(err);
  if (!has_name) throw std::invalid_argument("missing field `name`");
  if (!has_kind) throw std::invalid_argument("missing field `kind`");
  out = std::move(p);
}

Result<Profile> wt_profile_validate(const ProfileInput& in, std::string id) {
  Profile p;
  // The id comes from the caller; in.id is not read here.
  p.id = std::move(id);
  p.kind = in.kind;

  p.name = trim_unicode(in.name);
  // Counted after trimming and in code points, so a name made of spaces alone fails as empty.
  const std::size_t name_len = utf8_length(p.name);
  if (name_len < 1 || name_len > 64 || has_control_chars(p.name)) {
    return rule("profile name: 1–64 characters, no control characters");
  }

  if (in.kind == ProfileKind::Command) {
    p.commandline = trim_optional(in.commandline);
    if (!p.commandline) return rule("command is required");
    if (utf8_length(*p.commandline) > 1024 || has_control_chars(*p.commandline)) {
      return rule("command: up to 1024 characters on one line");
    }
    p.startingDirectory = trim_optional(in.startingDirectory);
    if (p.startingDirectory &&
        (utf8_length(*p.startingDirectory) > 1024 || has_control_chars(*p.startingDirectory))) {
      return rule("starting directory");
    }
  } else {
    p.host = trim_optional(in.host);
    if (!p.host) return rule("SSH host is required");
    if (!valid_host(*p.host)) return rule("SSH host alias");
  }

  if (auto icon = trim_optional(in.icon)) {
    p.icon = remove_variation_selector(*icon);  // an icon of U+FE0F alone becomes "", not none
    // Tested after the removal, so an icon that it left empty fails on its length.
    if (!valid_icon(*p.icon)) return rule("icon must be an emoji");
  }

  p.colorScheme = trim_optional(in.colorScheme);
  if (p.colorScheme && (utf8_length(*p.colorScheme) > 128 || has_control_chars(*p.colorScheme))) {
    return rule("color scheme name");
  }

  if (auto tab = trim_optional(in.tabColor)) {
    // Upper case is the stored form: "#a1b2c3" becomes "#A1B2C3". The short form "#abc" has 4
    // bytes and fails the length test below.
    p.tabColor = upper_ascii(std::move(*tab));
    const std::string& t = *p.tabColor;
    bool ok = t.size() == 7 && t[0] == '#';
    for (std::size_t i = 1; ok && i < t.size(); ++i) ok = is_hex(t[i]);
    if (!ok) return rule("tab color must be #RRGGBB");
  }

  p.fontFace = trim_optional(in.fontFace);
  if (p.fontFace && (utf8_length(*p.fontFace) > 64 || has_control_chars(*p.fontFace) ||
                     p.fontFace->find('"') != std::string::npos)) {
    return rule("font name");
  }

  if (in.fontSize) {
    const double size = *in.fontSize;
    // NaN compares false with both limits and would pass the range test alone, hence isfinite.
    if (!std::isfinite(size) || size < 4 || size > 72) return rule("font size must be 4–72");
    p.fontSize = size;
  }
  return p;
}

}  // namespace tv
