/*
 * Runs the validators for one host's metadata and for the list of host groups, then the comparison
 * of two metadata values, all in memory. The rule tests walk a table: each row supplies an input
 * and the error text it must produce, and a failure is checked by kind and by full text, so
 * changing a message breaks a row. Separate checks then pin what a successful validation returns,
 * because the validators hand back a normalised copy instead of just accepting or refusing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "stores/hosts_meta_validate.hpp"

namespace {

using tv::HostGroup;
using tv::HostMeta;

std::string message(const tv::AppError& e) { return tv::error_display(e); }

// One group without a color and one with it. Rows that pass an empty list instead show that a
// named group must exist even when no groups are defined.
const std::vector<HostGroup> kGroups = {{"prod", "Production", std::nullopt}, {"dev", "Dev", "#00ff00"}};

TEST(HostMetaValidate, Rules) {
  std::vector<std::string> forty;  // 32 distinct among 40
  // i % 32 yields t0 to t31 and then t0 to t7 again: 40 entries but 32 distinct. The row using it
  // passes, so the limit of 32 applies after repeats are dropped.
  for (int i = 0; i < 40; ++i) forty.push_back("t" + std::to_string(i % 32));
  std::vector<std::string> thirty_three;
  for (int i = 0; i < 33; ++i) thirty_three.push_back("t" + std::to_string(i));
  std::string accents;
  // Each of these letters takes two bytes in UTF-8, so the text is 8000 bytes but 4000 characters.
  // It must pass, which proves the limit counts characters; one more "x" makes 4001 and fails.
  for (int i = 0; i < 4000; ++i) accents += "\xC3\xA9";

  struct Case {
    const char* what;
    // Applied to a fresh HostMeta, so whatever the edit leaves alone keeps its default and cannot
    // cause the error.
    std::function<void(HostMeta&)> edit;
    std::vector<HostGroup> groups;
    std::string error;  // empty: passes
  } cases[] = {
      {"known group", [](HostMeta& m) { m.group = "prod"; }, kGroups, ""},
      {"unknown group", [](HostMeta& m) { m.group = "nope"; }, kGroups, "group: no such group"},
      {"any group with no groups", [](HostMeta& m) { m.group = "prod"; }, {}, "group: no such group"},
      {"group case", [](HostMeta& m) { m.group = "Prod"; }, kGroups, "group: no such group"},
      {"blank group with no groups", [](HostMeta& m) { m.group = "  "; }, {}, ""},
      {"40 tags, 32 distinct", [&](HostMeta& m) { m.tags = forty; }, {}, ""},
      {"33 distinct tags", [&](HostMeta& m) { m.tags = thirty_three; }, {}, "tags: at most 32 per host"},
      {"tag of 32", [](HostMeta& m) { m.tags = {std::string(32, 't')}; }, {}, ""},
      {"tag of 33", [](HostMeta& m) { m.tags = {std::string(33, 't')}; }, {}, "tag: up to 32 characters, no control characters"},
      {"tag with control", [](HostMeta& m) { m.tags = {"a\tb"}; }, {}, "tag: up to 32 characters, no control characters"},
      {"os Linux", [](HostMeta& m) { m.os = "Linux"; }, {}, "os: unknown operating system"},
      {"os generic", [](HostMeta& m) { m.os = "generic"; }, {}, ""},
      {"os blank", [](HostMeta& m) { m.os = " "; }, {}, ""},
      {"color short", [](HostMeta& m) { m.color = "#abc"; }, {}, "color: #RRGGBB"},
      {"color without hash", [](HostMeta& m) { m.color = "ABCDEF"; }, {}, "color: #RRGGBB"},
      {"theme capital", [](HostMeta& m) { m.terminalTheme = "Dark"; }, {}, "terminal theme id"},
      {"theme spaced", [](HostMeta& m) { m.terminalTheme = " dusk-2 "; }, {}, ""},
      {"notes 4000 accents", [&](HostMeta& m) { m.notes = accents; }, {}, ""},
      {"notes 4001", [&](HostMeta& m) { m.notes = accents + "x"; }, {}, "notes: up to 4000 characters"},
      {"notes lone CR", [](HostMeta& m) { m.notes = "a\rb"; }, {}, "notes: up to 4000 characters"},
      {"notes with tab", [](HostMeta& m) { m.notes = "a\tb\nc"; }, {}, ""},
      {"group rule first", [](HostMeta& m) { m.group = "x"; m.os = "beos"; }, kGroups, "group: no such group"},
      {"tags before os", [](HostMeta& m) { m.tags = {std::string(40, 'x')}; m.os = "beos"; }, {}, "tag: up to 32 characters, no control characters"},
  };
  for (auto& c : cases) {
    HostMeta m;
    c.edit(m);
    auto r = tv::host_meta_validate(m, c.groups);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r ? "" : message(r.error()));
    } else {
      // Must be fatal: the next lines read r.error(), which needs a failed result.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(tv::error_kind(r.error()), "invalidName") << c.what;
      EXPECT_EQ(message(r.error()), "invalid name: " + c.error) << c.what;
    }
  }
}

TEST(HostMetaValidate, Normalises) {
  HostMeta m;
  m.group = " prod ";
  // " a " trims to "a" and merges with the tag after it. The empty tag and the no-break space
  // (U+00A0) count as blank and drop out, leaving a and b in first-seen order.
  m.tags = {" a ", "a", "", "b", "\xC2\xA0"};
  m.os = " linux ";
  m.color = " #ABCDEF ";
  m.terminalTheme = "   ";
  // Notes are not trimmed: CR LF turns into LF while the space at the end stays.
  m.notes = "one\r\ntwo ";
  auto r = tv::host_meta_validate(m, kGroups);
  ASSERT_TRUE(r.ok()) << message(r.error());
  EXPECT_EQ(r->group, "prod");
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->os, "linux");
  EXPECT_EQ(r->color, "#abcdef");
  // A blank theme comes back as absent, not as an empty string.
  EXPECT_EQ(r->terminalTheme, std::nullopt);
  EXPECT_EQ(r->notes, "one\ntwo ");
}

TEST(HostGroupsValidate, Rules) {
  std::vector<HostGroup> too_many(201, HostGroup{"", "", std::nullopt});  // invalid names: the count decides
  struct Case {
    const char* what;
    std::vector<HostGroup> groups;
    std::string error;
  } cases[] = {
      {"201 groups", too_many, "groups: at most 200"},
      {"duplicate after trimming", {{"a", "A", {}}, {" a ", "B", {}}}, "group id: duplicate"},
      {"id with space", {{"a b", "A", {}}}, "group id"},
      {"name of 65", {{"g", std::string(65, 'n'), {}}}, "group name: 1–64 characters, no control characters"},
      {"blank name", {{"g", "  ", {}}}, "group name: 1–64 characters, no control characters"},
      {"name with control", {{"g", "a\nb", {}}}, "group name: 1–64 characters, no control characters"},
      {"bad color", {{"g", "G", "#12345"}}, "group color: #RRGGBB"},
  };
  for (auto& c : cases) {
    auto r = tv::host_groups_validate(c.groups);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(tv::error_kind(r.error()), "invalidName") << c.what;
    EXPECT_EQ(message(r.error()), "invalid name: " + c.error) << c.what;
  }

  std::vector<HostGroup> two_hundred;
  // Ids g0 to g199 must differ, since a repeated id would fail for another reason than the count.
  // Exactly 200 groups is still accepted.
  for (int i = 0; i < 200; ++i) two_hundred.push_back({"g" + std::to_string(i), "G", std::nullopt});
  EXPECT_TRUE(tv::host_groups_validate(two_hundred).ok());

  // Covers an empty id, which is replaced by a generated one of 36 characters, a name at the upper
  // edge of 64, and a blank color, which becomes absent.
  auto ok = tv::host_groups_validate({{"", " Web ", " #ABCDEF "}, {" x_1 ", std::string(64, 'n'), "  "}});
  ASSERT_TRUE(ok.ok()) << message(ok.error());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].id.size(), 36u);
  EXPECT_EQ((*ok)[0].name, "Web");
  EXPECT_EQ((*ok)[0].color, "#abcdef");
  EXPECT_EQ((*ok)[1].id, "x_1");
  EXPECT_EQ((*ok)[1].color, std::nullopt);
}

TEST(HostMetaDiffers, ComparesEveryField) {
  const HostMeta empty;
  HostMeta tagged;
  tagged.tags = {"a"};
  EXPECT_TRUE(tv::host_meta_differs(empty, tagged));
  EXPECT_FALSE(tv::host_meta_differs(empty, HostMeta{}));
  // The comparison takes values as they are, with no normalising first: the same tags in another
  // order differ, and so do notes holding a single space.
  HostMeta ab, ba;
  ab.tags = {"a", "b"};
  ba.tags = {"b", "a"};
  EXPECT_TRUE(tv::host_meta_differs(ab, ba));
  HostMeta spaces;
  spaces.notes = " ";
  EXPECT_TRUE(tv::host_meta_differs(empty, spaces));
  HostMeta themed;
  themed.terminalTheme = "";
  EXPECT_TRUE(tv::host_meta_differs(empty, themed));  // present-but-empty is not absent
}

}  // namespace
