/*
 * Holds the colour scheme tables and converts, checks and merges schemes. A field index from 0 to
 * 20 ties everything together: the table rows, the JSON keys and the accessors scheme_field and
 * scheme_set_field share one order, so a new or moved field must change in all of them. Schemes
 * read from JSON or built from the tables end up in wt_schemes_merge, which combines them by name
 * into one list tagged with their source. The two tables become vectors on first use and are
 * constant afterwards.
 */
#include "wt/schemes.hpp"

#include <unordered_map>

#include "stores/store_file.hpp"

namespace tv {
namespace {

using Row = std::array<const char*, kSchemeFieldCount>;

// Rows in field order: name, background, foreground, cursorColor, selectionBackground, black ..
// white, brightBlack .. brightWhite.
constexpr Row kProductRows[] = {
    {"Tessivar Dark", "#09090B", "#E4E4E7", "#E4E4E7", "#3F3F46", "#18181B", "#F87171", "#4ADE80", "#FACC15",
     "#60A5FA", "#C084FC", "#22D3EE", "#E4E4E7", "#52525B", "#FCA5A5", "#86EFAC", "#FDE047", "#93C5FD", "#D8B4FE",
     "#67E8F9", "#FAFAFA"},
    {"Tessivar Light", "#FAFAFA", "#18181B", "#18181B", "#D4D4D8", "#18181B", "#DC2626", "#15803D", "#A16207",
     "#2563EB", "#9333EA", "#0E7490", "#E4E4E7", "#71717A", "#EF4444", "#16A34A", "#CA8A04", "#3B82F6", "#A855F7",
     "#0891B2", "#FFFFFF"},
};

// The order of the rows is the order in the merged list, where these follow the product's schemes.
constexpr Row kBuiltinRows[] = {
    {"Campbell", "#0C0C0C", "#CCCCCC", "#FFFFFF", "#FFFFFF", "#0C0C0C", "#C50F1F", "#13A10E", "#C19C00", "#0037DA",
     "#881798", "#3A96DD", "#CCCCCC", "#767676", "#E74856", "#16C60C", "#F9F1A5", "#3B78FF", "#B4009E", "#61D6D6",
     "#F2F2F2"},
    {"Campbell Powershell", "#012456", "#CCCCCC", "#FFFFFF", "#FFFFFF", "#0C0C0C", "#C50F1F", "#13A10E", "#C19C00",
     "#0037DA", "#881798", "#3A96DD", "#CCCCCC", "#767676", "#E74856", "#16C60C", "#F9F1A5", "#3B78FF", "#B4009E",
     "#61D6D6", "#F2F2F2"},
    {"Vintage", "#000000", "#C0C0C0", "#FFFFFF", "#FFFFFF", "#000000", "#800000", "#008000", "#808000", "#000080",
     "#800080", "#008080", "#C0C0C0", "#808080", "#FF0000", "#00FF00", "#FFFF00", "#0000FF", "#FF00FF", "#00FFFF",
     "#FFFFFF"},
    {"One Half Dark", "#282C34", "#DCDFE4", "#FFFFFF", "#FFFFFF", "#282C34", "#E06C75", "#98C379", "#E5C07B",
     "#61AFEF", "#C678DD", "#56B6C2", "#DCDFE4", "#5A6374", "#E06C75", "#98C379", "#E5C07B", "#61AFEF", "#C678DD",
     "#56B6C2", "#DCDFE4"},
    {"One Half Light", "#FAFAFA", "#383A42", "#4F525D", "#FFFFFF", "#383A42", "#E45649", "#50A14F", "#C18301",
     "#0184BC", "#A626A4", "#0997B3", "#FAFAFA", "#4F525D", "#DF6C75", "#98C379", "#E4C07A", "#61AFEF", "#C577DD",
     "#56B5C1", "#FFFFFF"},
    {"Solarized Dark", "#002B36", "#839496", "#FFFFFF", "#FFFFFF", "#002B36", "#DC322F", "#859900", "#B58900",
     "#268BD2", "#D33682", "#2AA198", "#EEE8D5", "#073642", "#CB4B16", "#586E75", "#657B83", "#839496", "#6C71C4",
     "#93A1A1", "#FDF6E3"},
    {"Solarized Light", "#FDF6E3", "#657B83", "#002B36", "#FFFFFF", "#002B36", "#DC322F", "#859900", "#B58900",
     "#268BD2", "#D33682", "#2AA198", "#EEE8D5", "#073642", "#CB4B16", "#586E75", "#657B83", "#839496", "#6C71C4",
     "#93A1A1", "#FDF6E3"},
    {"Tango Dark", "#000000", "#D3D7CF", "#FFFFFF", "#FFFFFF", "#000000", "#CC0000", "#4E9A06", "#C4A000", "#3465A4",
     "#75507B", "#06989A", "#D3D7CF", "#555753", "#EF2929", "#8AE234", "#FCE94F", "#729FCF", "#AD7FA8", "#34E2E2",
     "#EEEEEC"},
    {"Tango Light", "#FFFFFF", "#555753", "#000000", "#FFFFFF", "#000000", "#CC0000", "#4E9A06", "#C4A000",
     "#3465A4", "#75507B", "#06989A", "#D3D7CF", "#555753", "#EF2929", "#8AE234", "#FCE94F", "#729FCF", "#AD7FA8",
     "#34E2E2", "#EEEEEC"},
    {"Dark+", "#1E1E1E", "#CCCCCC", "#808080", "#FFFFFF", "#000000", "#CD3131", "#0DBC79", "#E5E510", "#2472C8",
     "#BC3FBC", "#11A8CD", "#E5E5E5", "#666666", "#F14C4C", "#23D18B", "#F5F543", "#3B8EEA", "#D670D6", "#29B8DB",
     "#E5E5E5"},
    {"CGA", "#000000", "#AAAAAA", "#B8B8B8", "#C1DEFF", "#000000", "#AA0000", "#00AA00", "#AA5500", "#0000AA",
     "#AA00AA", "#00AAAA", "#AAAAAA", "#555555", "#FF5555", "#55FF55", "#FFFF55", "#5555FF", "#FF55FF", "#55FFFF",
     "#FFFFFF"},
};

// Each row needs all kSchemeFieldCount texts: a shorter one still compiles, but its tail is null
// pointers, from which a std::string must not be built.
template <std::size_t N>
std::vector<Scheme> schemes_from_table(const Row (&rows)[N]) {
  std::vector<Scheme> out;
  out.reserve(N);
  for (const Row& row : rows) {
    Scheme s;
    for (std::size_t i = 0; i < kSchemeFieldCount; ++i) scheme_set_field(s, i, std::string(row[i]));
    out.push_back(std::move(s));
  }
  return out;
}

// The one mapping from index to member, used for both reading and writing. Indexes 3 and 4 are the
// optional colours and give null here just like an index out of range, so callers handle those two
// before they ask.
std::string* required_field(Scheme& s, std::size_t i) {
  switch (i) {
    case 0: return &s.name;
    case 1: return &s.background;
    case 2: return &s.foreground;
    case 5: return &s.black;
    case 6: return &s.red;
    case 7: return &s.green;
    case 8: return &s.yellow;
    case 9: return &s.blue;
    case 10: return &s.purple;
    case 11: return &s.cyan;
    case 12: return &s.white;
    case 13: return &s.brightBlack;
    case 14: return &s.brightRed;
    case 15: return &s.brightGreen;
    case 16: return &s.brightYellow;
    case 17: return &s.brightBlue;
    case 18: return &s.brightPurple;
    case 19: return &s.brightCyan;
    case 20: return &s.brightWhite;
    default: return nullptr;
  }
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct LegacyPair {
  std::string_view old_name, current;
};
constexpr LegacyPair kLegacyNames[] = {{"OVD Dark", "Tessivar Dark"}, {"OVD Light", "Tessivar Light"}};

}  // namespace

// The comparison is exact, case included: "brightRed" gives 14, while "brightred" gives none.
std::optional<std::size_t> scheme_field_match(std::string_view key) {
  for (std::size_t i = 0; i < kSchemeFieldCount; ++i) {
    if (kSchemeFields[i] == key) return i;
  }
  return std::nullopt;
}

// The pointer leads into `s` itself, so it must not outlive the scheme or a later change of that
// field.
const std::string* scheme_field(const Scheme& s, std::size_t i) {
  if (i == kCursorColorField) return s.cursorColor ? &*s.cursorColor : nullptr;
  if (i == kSelectionBackgroundField) return s.selectionBackground ? &*s.selectionBackground : nullptr;
  // The cast lets reader and writer share required_field. Nothing is written through it, and the
  // result is const again.
  return required_field(const_cast<Scheme&>(s), i);
}

// An absent value clears an optional colour but turns a required field into an empty text. An
// index outside the record changes nothing.
void scheme_set_field(Scheme& s, std::size_t i, std::optional<std::string> value) {
  if (i == kCursorColorField) {
    s.cursorColor = std::move(value);
  } else if (i == kSelectionBackgroundField) {
    s.selectionBackground = std::move(value);
  } else if (std::string* f = required_field(s, i)) {
    *f = value ? std::move(*value) : std::string();
  }
}

std::string_view scheme_source_text(SchemeSource s) {
  switch (s) {
    case SchemeSource::Ovd: return "ovd";
    case SchemeSource::Builtin: return "builtin";
    case SchemeSource::User: return "user";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "user";
}

const std::vector<Scheme>& product_schemes() {
  // Built once, on the first call, even when several threads make it; the returned reference stays
  // valid while the program runs.
  static const std::vector<Scheme> list = schemes_from_table(kProductRows);
  return list;
}

const std::vector<Scheme>& builtin_schemes() {
  static const std::vector<Scheme> list = schemes_from_table(kBuiltinRows);
  return list;
}

Json scheme_to_json(const Scheme& s) {
  Json j = Json::object();
  for (std::size_t i = 0; i < kSchemeFieldCount; ++i) {
    // Null stands for an absent optional colour, whose key is then skipped instead of written as
    // null. An empty required text is still written.
    if (const std::string* v = scheme_field(s, i)) j[std::string(kSchemeFields[i])] = *v;
  }
  return j;
}

Json scheme_entry_json(const SchemeEntry& e) {
  Json j = scheme_to_json(e.scheme);
  j["source"] = scheme_source_text(e.source);
  return j;
}

std::string scheme_from_json(const Json& j, Scheme& out, std::string_view where) {
  namespace sj = store_json;
  // Read into a local, so `out` is untouched unless the whole record fits.
  Scheme s;
  std::array<bool, kSchemeFieldCount> seen{};
  if (j.is_array() && j.size() != kSchemeFieldCount) {
    return std::string(where) + ": invalid length " + std::to_string(j.size()) + ", expected struct Scheme with " +
           std::to_string(kSchemeFieldCount) + " elements";
  }
  // These names must keep the order of kSchemeFields, because the index handed to the callback
  // also picks the member, the optional rule and the name in the missing-field text.
  std::string err = sj::record(
      j,
      {"name", "background", "foreground", "cursorColor", "selectionBackground", "black", "red", "green", "yellow",
       "blue", "purple", "cyan", "white", "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue",
       "brightPurple", "brightCyan", "brightWhite"},
      "struct Scheme", true, where, [&](std::size_t i, const Json& v, const std::string& at) -> std::string {
        // Marked before the value is read: a key with an unsuitable value is reported for that
        // value, not as missing.
        seen[i] = true;
        if (scheme_field_optional(i)) {
          // Stays empty for a null, which then clears the colour.
          std::optional<std::string> t;
          std::string e = sj::optional_text(v, t, at);
          if (e.empty()) scheme_set_field(s, i, std::move(t));
          return e;
        }
        std::string t;
        std::string e = sj::text(v, t, at);
        if (e.empty()) scheme_set_field(s, i, std::move(t));
        return e;
      });
  if (!err.empty()) return err;
  // The first gap in field order is the one reported: an object lacking both "blue" and "red"
  // gives "missing field `red`", index 6 before 9.
  for (std::size_t i = 0; i < kSchemeFieldCount; ++i) {
    if (!seen[i] && !scheme_field_optional(i)) {
      return (where.empty() ? std::string() : std::string(where) + ": ") + "missing field `" +
             std::string(kSchemeFields[i]) + "`";
    }
  }
  out = std::move(s);
  return {};
}

// "OVD Dark" gives "Tessivar Dark" and true. No current name is also an old one, so a second pass
// over the result changes nothing.
LegacyName wt_scheme_legacy_name(std::optional<std::string> name) {
  if (name) {
    for (const LegacyPair& p : kLegacyNames) {
      if (*name == p.old_name) return {std::string(p.current), true};
    }
  }
  return {std::move(name), false};
}

bool is_valid_scheme_color(std::string_view text) {
  // The size is tested before text[0], which keeps an empty text from being indexed. "#FFF" (4)
  // and "#0C0C0C" (7) go on to the digit test; "#12345" (6) stops here.
  if ((text.size() != 4 && text.size() != 7 && text.size() != 9) || text[0] != '#') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!is_hex_digit(text[i])) return false;
  }
  return true;
}

std::vector<SchemeEntry> wt_schemes_merge(std::vector<Scheme> imported, const std::vector<Scheme>& stored) {
  std::vector<SchemeEntry> list;
  // An upper bound, as replaced and dropped schemes add no entry.
  list.reserve(product_schemes().size() + builtin_schemes().size() + imported.size() + stored.size());
  // Where each name first appears, so a settings file of any number of schemes merges in
  // linear time.
  std::unordered_map<std::string, std::size_t> at;
  auto add = [&](Scheme s, SchemeSource source) {
    // Must run before the push: list.size() is still the index that the new entry will get, and
    // s.name has not been moved away yet. emplace leaves an existing name at its first index.
    at.emplace(s.name, list.size());
    list.push_back({std::move(s), source});
  };
  for (const Scheme& s : product_schemes()) add(s, SchemeSource::Ovd);
  for (const Scheme& s : builtin_schemes()) add(s, SchemeSource::Builtin);
  // An imported "Campbell" finds index 2, after the two product schemes, and overwrites the
  // colours there. Its source stays Builtin, so a stored "Campbell" overwrites them again: the
  // last one wins for built-in names, the first one for other custom names.
  auto take = [&](Scheme s) {
    if (auto it = at.find(s.name); it != at.end()) {
      SchemeEntry& e = list[it->second];
      if (e.source == SchemeSource::Builtin) e.scheme = std::move(s);
      return;
    }
    add(std::move(s), SchemeSource::User);
  };
  // The imported list is owned here and can be moved from; the stored one belongs to the caller
  // and is copied.
  for (Scheme& s : imported) take(std::move(s));
  for (const Scheme& s : stored) take(s);
  return list;
}

}  // namespace tv
