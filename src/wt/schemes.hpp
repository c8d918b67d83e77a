#pragma once
// Colour schemes of Windows Terminal profiles: the record and its JSON forms, the product's and
// Windows Terminal's fixed tables, the former product names, the colour check of imported
// schemes, and the merged list that the page offers.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"

namespace tv {

// Every colour is kept as the text it was given; only imported schemes are checked.
struct Scheme {
  std::string name, background, foreground;
  std::optional<std::string> cursorColor, selectionBackground;
  std::string black, red, green, yellow, blue, purple, cyan, white;
  std::string brightBlack, brightRed, brightGreen, brightYellow, brightBlue, brightPurple, brightCyan, brightWhite;
  bool operator==(const Scheme&) const = default;
};

// The field order of the record: the key order of its JSON form and of its positional form.
inline constexpr std::size_t kSchemeFieldCount = 21;
inline constexpr std::array<std::string_view, kSchemeFieldCount> kSchemeFields = {
    "name",        "background",  "foreground",   "cursorColor",  "selectionBackground", "black",
    "red",         "green",       "yellow",       "blue",         "purple",              "cyan",
    "white",       "brightBlack", "brightRed",    "brightGreen",  "brightYellow",        "brightBlue",
    "brightPurple", "brightCyan", "brightWhite"};
// Field indexes of the two colours a scheme may leave out.
inline constexpr std::size_t kCursorColorField = 3;
inline constexpr std::size_t kSelectionBackgroundField = 4;
inline bool scheme_field_optional(std::size_t i) { return i == kCursorColorField || i == kSelectionBackgroundField; }

// The field index of a JSON key, none for a key the record does not have.
std::optional<std::size_t> scheme_field_match(std::string_view key);
// A field by index: none only for an absent optional colour.
const std::string* scheme_field(const Scheme& s, std::size_t i);
void scheme_set_field(Scheme& s, std::size_t i, std::optional<std::string> value);

enum class SchemeSource { Ovd, Builtin, User };
std::string_view scheme_source_text(SchemeSource s);

struct SchemeEntry {
  Scheme scheme;
  SchemeSource source = SchemeSource::User;
};

// The product's two schemes and Windows Terminal's eleven built-in ones, in table order, every
// field present.
const std::vector<Scheme>& product_schemes();
const std::vector<Scheme>& builtin_schemes();

// The stored JSON form: keys in field order, absent optional colours left out.
Json scheme_to_json(const Scheme& s);
// The form of the page's scheme list: the stored form and then `source`.
Json scheme_entry_json(const SchemeEntry& e);

// Reads a scheme of the profile store: an object (keys in any order, other keys ignored, the
// optional colours missing or null) or an array of the 21 values. No colour is checked. The
// empty text on success, else what did not fit, prefixed with `where`.
std::string scheme_from_json(const Json& j, Scheme& out, std::string_view where);

// A profile's scheme name under the product's former names: the current name and whether it
// changed. Byte-for-byte comparison; absent stays absent.
struct LegacyName {
  std::optional<std::string> name;
  bool changed = false;
};
LegacyName wt_scheme_legacy_name(std::optional<std::string> name);

// "#" and 3, 6 or 8 hexadecimal digits of either case.
bool is_valid_scheme_color(std::string_view text);

// The product's and the built-in schemes, then the imported and after them the stored custom
// schemes: a custom scheme named like a built-in one replaces its colours in place, one named
// like a product scheme or an earlier custom scheme is dropped.
std::vector<SchemeEntry> wt_schemes_merge(std::vector<Scheme> imported, const std::vector<Scheme>& stored);

}  // namespace tv
