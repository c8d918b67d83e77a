// The listing order, the name rule and the time conversion, as pure functions.
#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "app/error.hpp"
#include "app/json.hpp"
#include "app/text.hpp"
#include "fs/listing.hpp"
#include "fs/local_ops.hpp"
#include "fs/local_paths.hpp"
#include "fs/names.hpp"

namespace {

using tv::DirEntry;
using tv::EntryKind;

// Leaving the target out builds a link with no target kind, which is how the sort test models a
// dangling link.
DirEntry entry(std::string name, EntryKind kind, std::optional<EntryKind> target = std::nullopt) {
  DirEntry e;
  e.name = std::move(name);
  e.kind = kind;
  e.target_kind = target;
  return e;
}

std::vector<std::string> names(const std::vector<DirEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

// The sort has two keys: folder or not, then the lower-cased name. "M" is a link to a folder, so
// it joins "z" in the first group, while the dangling link sorts among the files. "A" comes before
// "a" because both lower to "a" and "A" came in first. "Z" lowers to "z", a single ASCII byte, so
// it precedes the accented names, whose first byte is 0xC3.
TEST(ListingSort, FoldersAndLinksToFoldersFirstThenLowerCasedNamesStably) {
  std::vector<DirEntry> v = {
      entry("b", EntryKind::File),
      entry("A", EntryKind::File),
      entry("z", EntryKind::Directory),
      entry("a", EntryKind::File),
      entry("M", EntryKind::Symlink, EntryKind::Directory),
      entry("l", EntryKind::Symlink, EntryKind::File),
      entry("dangling", EntryKind::Symlink),
      entry("\xC3\x89" "b", EntryKind::File),  // Éb
      entry("\xC3\xA9" "a", EntryKind::File),  // éa
      entry("Z", EntryKind::Other),
  };
  tv::listing_sort(v);
  EXPECT_EQ(names(v), (std::vector<std::string>{"M", "z", "A", "a", "b", "dangling", "l", "Z",
                                                 "\xC3\xA9" "a", "\xC3\x89" "b"}));

  // Equal keys keep their incoming order either way round.
  std::vector<DirEntry> w = {entry("a", EntryKind::File), entry("A", EntryKind::File)};
  // The pair comes in as "a", "A", the reverse of the first list, so a hidden tie-break on the raw
  // bytes would show up here.
  tv::listing_sort(w);
  EXPECT_EQ(names(w), (std::vector<std::string>{"a", "A"}));
}

TEST(ListingSort, LowerCaseIsTheFullMappingWhateverTheLocale) {
  EXPECT_EQ(tv::to_lower_unicode("ABC xyz"), "abc xyz");
  // One character can lower to two: U+0130 becomes "i" plus the combining dot U+0307, so the
  // result grows from two bytes to three.
  EXPECT_EQ(tv::to_lower_unicode("\xC4\xB0"), "i\xCC\x87");                            // İ
  // Sigma depends on its position. At the end of a word it lowers to the final form (CF 82), but
  // at the start, as in the next check, to the ordinary one (CF 83).
  EXPECT_EQ(tv::to_lower_unicode("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ → οδος
  EXPECT_EQ(tv::to_lower_unicode("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");             // ΣΑ → σα
  EXPECT_EQ(tv::to_lower_unicode("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");  // ПРИ
  // A byte that is not valid UTF-8 comes out as U+FFFD, so lowering does not fail on a broken file
  // name.
  EXPECT_EQ(tv::to_lower_unicode("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(NameRule, ReasonsInOrderAndAcceptedNamesUnchanged) {
  struct Case {
    std::string name;
    const char* reason;  // null: accepted
  };
  // The order of the tests shows in the 300 slashes: they answer "too long", so length is checked
  // before separators. NUL is reported as a separator, and that case passes an explicit length
  // because a plain literal would end at the NUL. Just "." and ".." are reserved; "..." and " .."
  // pass.
  const std::vector<Case> cases = {
      {"", "empty"},
      {"   ", "empty"},
      {"\t\xE3\x80\x80\n", "empty"},  // Unicode white space only
      {".", "reserved"},
      {"..", "reserved"},
      {std::string(255, 'x'), nullptr},
      {std::string(256, 'x'), "too long"},
      {"a/b", "contains a path separator"},
      {std::string("a\0b", 3), "contains a path separator"},
      {std::string(300, '/'), "too long"},
      {"...", nullptr},
      {" ..", nullptr},
      {" spaced ", nullptr},
      {"\xD0\xBF\xD1\x80\xD0\xB8", nullptr},
  };
  for (const auto& c : cases) {
    auto r = tv::file_name_validate(c.name);
    if (!c.reason) {
      EXPECT_TRUE(r.ok()) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(tv::error_kind(r.error()), "invalidName");
    // The message carries the name repaired to valid UTF-8, followed by the reason.
    EXPECT_EQ(tv::error_display(r.error()), "invalid name: " + tv::to_valid_utf8(c.name) + ": " + c.reason);
  }
}

TEST(NameRule, TheByteLimitCountsUtf8Bytes) {
  std::string two_byte;
  // A limit counted in characters would accept these 128. Cutting to 254 bytes leaves 127 whole
  // characters, and the added "x" brings the name to exactly 255 bytes, the longest accepted.
  for (int i = 0; i < 128; ++i) two_byte += "\xD0\xB6";  // 256 bytes, 128 characters
  EXPECT_FALSE(tv::file_name_validate(two_byte).ok());
  two_byte.resize(254);
  EXPECT_TRUE(tv::file_name_validate(two_byte + "x").ok());
}

TEST(ModifiedTime, MillisecondsTruncatedAndNullOutsideTheRange) {
  // 1 s and 999.9 ms give 1000 + 999 = 1999: the fraction is dropped, not rounded up to 2000.
  EXPECT_EQ(tv::modified_ms({1, 999'900'000}), 1999);
  EXPECT_EQ(tv::modified_ms({0, 0}), 0);
  EXPECT_EQ(tv::modified_ms({1'700'000'000, 123'456'789}), 1'700'000'000'123);
  // One nanosecond before the epoch is already out of range. Truncating it to 0 would pass it off
  // as the epoch itself.
  EXPECT_EQ(tv::modified_ms({-1, 999'999'999}), std::nullopt);
  EXPECT_EQ(tv::modified_ms({std::numeric_limits<time_t>::max(), 0}), std::nullopt);
  // The seconds alone still fit: 9223372036854775 * 1000 ends in 775000, below the maximum ending
  // in 775807. Adding 999 ms passes it, so the addition needs its own overflow check besides the
  // multiplication.
  EXPECT_EQ(tv::modified_ms({std::numeric_limits<std::int64_t>::max() / 1000, 999'000'000}), std::nullopt);
}

TEST(PathSplit, LastPlainNameAndItsFolder) {
  struct Case {
    std::string path;
    std::optional<std::pair<std::string, std::string>> split;
  };
  // Repeated slashes and a trailing "." are skipped when looking for the last name. A path ending
  // in ".." has no plain name and gives nullopt, as does the root, so callers can refuse both the
  // same way.
  const std::vector<Case> cases = {
      {"/a/b", std::pair{"/a", "b"}},
      {"/a//b//", std::pair{"/a", "b"}},
      {"/a/b/.", std::pair{"/a", "b"}},
      {"/b", std::pair{"/", "b"}},
      {"//b", std::pair{"/", "b"}},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"/a/..", std::nullopt},
      {"/.", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = tv::path_split_last(c.path);
    // This assertion is fatal, so both optionals are known to be filled, or both empty, before the
    // lines below dereference them.
    ASSERT_EQ(s.has_value(), c.split.has_value()) << c.path;
    if (s) {
      EXPECT_EQ(s->parent, c.split->first) << c.path;
      EXPECT_EQ(s->name, c.split->second) << c.path;
    }
  }
}

}  // namespace

namespace {

// The answer as it was built before it was written straight from the entries: a tree of the
// record, names made UTF-8 first, then dumped. The page and every test read that text.
tv::Json text_tree(const std::string& s) { return tv::Json(tv::to_valid_utf8(s)); }
tv::Json kind_tree(const std::optional<EntryKind>& k) {
  return k ? tv::Json(std::string(tv::entry_kind_name(*k))) : tv::Json(nullptr);
}
std::string tree_text(const tv::DirListing& l) {
  tv::Json entries = tv::Json::array();
  for (const auto& e : l.entries) {
    tv::Json o = tv::Json::object();
    // The comparison is of whole texts, so the order in which the keys are added here is part of
    // what is tested.
    o["name"] = text_tree(e.name);
    o["path"] = text_tree(e.path);
    o["kind"] = kind_tree(e.kind);
    o["size"] = e.size;
    o["modified"] = e.modified ? tv::Json(*e.modified) : tv::Json(nullptr);
    o["hidden"] = e.hidden;
    o["readonly"] = e.readonly;
    o["mode"] = e.mode ? tv::Json(*e.mode) : tv::Json(nullptr);
    o["linkTarget"] = e.link_target ? text_tree(*e.link_target) : tv::Json(nullptr);
    o["targetKind"] = kind_tree(e.target_kind);
    entries.push_back(std::move(o));
  }
  tv::Json root = tv::Json::object();
  root["path"] = text_tree(l.path);
  root["parent"] = l.parent ? text_tree(*l.parent) : tv::Json(nullptr);
  root["entries"] = std::move(entries);
  // An indent of -1 gives compact text without line breaks. The replace handler keeps the dump
  // from throwing on invalid UTF-8.
  return root.dump(-1, ' ', false, tv::Json::error_handler_t::replace);
}

TEST(ListingJson, TextIsTheTreesDumpForTrickyNamesAndEveryField) {
  // The names cover JSON escapes, control bytes, U+2028 and U+2029, a four-byte character and
  // several kinds of broken UTF-8: a stray byte, a cut sequence, an overlong form and a surrogate.
  // Names holding a NUL or built from raw control bytes are given with their length.
  const std::vector<std::string> names = {
      "plain.txt", "a\"quote\"", "back\\slash", "tab\tand\nnewline\r", std::string("\x01\x1f\x7f", 3),
      "line\xE2\x80\xA8separator\xE2\x80\xA9", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xF0\x9F\x98\x80",
      "bad\xFF", "cut\xE2\x82x", "overlong\xC0\xAF", "surrogate\xED\xA0\x80", "12345678\xC3", std::string("nul\0byte", 8),
      "a long name that runs well past eight bytes with a \"quote\" and a \\ near its end",
  };
  tv::DirListing root;
  root.path = "/";  // parent null
  tv::DirListing l;
  l.path = "/srv/\xFFodd/\"q\"";
  l.parent = "/srv/\xFFodd";
  std::uint32_t i = 0;
  for (const auto& n : names) {
    DirEntry e;
    e.name = n;
    e.path = l.path + "/" + n;
    e.kind = static_cast<EntryKind>(i % 4);
    // The largest unsigned value would turn negative or lose digits if the size were written
    // through a signed or floating type.
    e.size = i % 3 == 0 ? std::numeric_limits<std::uint64_t>::max() : i;
    // Even entries keep a null time; odd ones alternate between the smallest int64 and an ordinary
    // time.
    if (i % 2) e.modified = i % 4 == 1 ? std::numeric_limits<std::int64_t>::min() : 1'700'000'000'123;
    e.hidden = i % 2 == 0;
    e.readonly = i % 3 == 1;
    // Entries 0, 5 and 10 keep a null mode; the others get varied permission bits.
    if (i % 5) e.mode = 07777 & (i * 0421);
    if (e.kind == EntryKind::Symlink) {
      e.link_target = "../" + n;
      if (i % 2) e.target_kind = EntryKind::Directory;
    }
    l.entries.push_back(e);
    root.entries.push_back(e);
    ++i;
  }
  const tv::DirListing empty;
  // std::as_const gives the three pointers one type, without which the braced list could not be
  // deduced. The default listing covers an empty path and an empty entries array.
  for (const tv::DirListing* listing : {&std::as_const(l), &std::as_const(root), &empty}) EXPECT_EQ(tv::listing_json(*listing).text, tree_text(*listing));
}

}  // namespace
