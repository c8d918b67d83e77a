// The listing order, the name rule and the time conversion, as pure functions.
#include <gtest/gtest.h>

#include <limits>

#include "app/error.hpp"
#include "app/text.hpp"
#include "fs/listing.hpp"
#include "fs/local_ops.hpp"
#include "fs/local_paths.hpp"
#include "fs/names.hpp"

namespace {

using tv::DirEntry;
using tv::EntryKind;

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
  tv::listing_sort(w);
  EXPECT_EQ(names(w), (std::vector<std::string>{"a", "A"}));
}

TEST(ListingSort, LowerCaseIsTheFullMappingWhateverTheLocale) {
  EXPECT_EQ(tv::to_lower_unicode("ABC xyz"), "abc xyz");
  EXPECT_EQ(tv::to_lower_unicode("\xC4\xB0"), "i\xCC\x87");                            // İ
  EXPECT_EQ(tv::to_lower_unicode("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ → οδος
  EXPECT_EQ(tv::to_lower_unicode("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");             // ΣΑ → σα
  EXPECT_EQ(tv::to_lower_unicode("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");  // ПРИ
  EXPECT_EQ(tv::to_lower_unicode("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(NameRule, ReasonsInOrderAndAcceptedNamesUnchanged) {
  struct Case {
    std::string name;
    const char* reason;  // null: accepted
  };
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
    EXPECT_EQ(tv::error_display(r.error()), "invalid name: " + tv::to_valid_utf8(c.name) + ": " + c.reason);
  }
}

TEST(NameRule, TheByteLimitCountsUtf8Bytes) {
  std::string two_byte;
  for (int i = 0; i < 128; ++i) two_byte += "\xD0\xB6";  // 256 bytes, 128 characters
  EXPECT_FALSE(tv::file_name_validate(two_byte).ok());
  two_byte.resize(254);
  EXPECT_TRUE(tv::file_name_validate(two_byte + "x").ok());
}

TEST(ModifiedTime, MillisecondsTruncatedAndNullOutsideTheRange) {
  EXPECT_EQ(tv::modified_ms({1, 999'900'000}), 1999);
  EXPECT_EQ(tv::modified_ms({0, 0}), 0);
  EXPECT_EQ(tv::modified_ms({1'700'000'000, 123'456'789}), 1'700'000'000'123);
  EXPECT_EQ(tv::modified_ms({-1, 999'999'999}), std::nullopt);
  EXPECT_EQ(tv::modified_ms({std::numeric_limits<time_t>::max(), 0}), std::nullopt);
  EXPECT_EQ(tv::modified_ms({std::numeric_limits<std::int64_t>::max() / 1000, 999'000'000}), std::nullopt);
}

TEST(PathSplit, LastPlainNameAndItsFolder) {
  struct Case {
    std::string path;
    std::optional<std::pair<std::string, std::string>> split;
  };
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
    ASSERT_EQ(s.has_value(), c.split.has_value()) << c.path;
    if (s) {
      EXPECT_EQ(s->parent, c.split->first) << c.path;
      EXPECT_EQ(s->name, c.split->second) << c.path;
    }
  }
}

}  // namespace
