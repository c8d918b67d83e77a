// Reading the organization answers, the id and fingerprint rules, and the key file prefix.
#include <gtest/gtest.h>

#include "app/uuid.hpp"
#include "vault/org/api.hpp"
#include "vault/org/keys.hpp"
#include "vault/org/membership.hpp"
#include "vault/org/open.hpp"
#include "support/sandbox.hpp"

namespace {

// Joins the kind and the display text, so one string in the tables below checks both, as in
// "other: unexpected response from the server (...)".
std::string failure(const tv::AppError& e) { return std::string(tv::error_kind(e)) + ": " + tv::error_display(e); }

// Data errors carry the column where the body ends, not the place of the bad value: the body with
// the missing id is 36 characters long and reports column 36, though its record closes at 34. A
// syntax error stops where reading fails: "not json" breaks at its second character, because after
// "n" only "null" could follow. The empty body reports column 0.
TEST(OrgRecords, AnswersReadOrAreUnreadable) {
  struct Case {
    const char* body;
    const char* expect;  // "ok" or the error
  } organizations[] = {
      {"{}", "ok"},
      {R"({"organizations":[{"id":"x"}]})", "ok"},
      {R"({"organizations":[{"name":"no id"}]})", "other: unexpected response from the server (Data error at line 1, column 36)"},
      {R"({"organizations":[{"id":"x","id":"y"}]})", "other: unexpected response from the server (Data error at line 1, column 39)"},
      {R"({"organizations":[{"id":7}]})", "other: unexpected response from the server (Data error at line 1, column 28)"},
      {"not json", "other: unexpected response from the server (Syntax error at line 1, column 2)"},
      {"", "other: unexpected response from the server (Eof error at line 1, column 0)"},
  };
  for (const auto& c : organizations) {
    SCOPED_TRACE(c.body);
    auto r = tv::sync_api_read_organizations(c.body);
    EXPECT_EQ(r ? "ok" : failure(r.error()), c.expect);
  }
  // The id is the one field a record must have; a missing name or slug reads as empty text and is
  // no error.
  auto named = tv::sync_api_read_organizations(R"({"organizations":[{"id":"x"}]})");
  EXPECT_EQ(named->at(0).name, "");
  EXPECT_EQ(named->at(0).slug, "");

  // In the vault state nothing is required at the top level: absent flags read as false, and an
  // absent vault or wrap stays unset.
  auto empty = tv::org_vault_state_parse("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->exists || empty->canEdit || empty->joined || empty->vault || empty->myWrap);
  // A wrap needs its keyVersion but not its wrappedKey, which then reads as empty bytes.
  auto wrap_only_version = tv::org_vault_state_parse(R"({"exists":true,"myWrap":{"keyVersion":2}})");
  ASSERT_TRUE(wrap_only_version);
  EXPECT_EQ(wrap_only_version->myWrap->keyVersion, 2u);
  EXPECT_TRUE(wrap_only_version->myWrap->wrappedKey.empty());
  // These are all valid JSON with values that do not fit, so each must be a Data error and not a
  // syntax one. "AA" lacks its base64 padding, "A-==" uses a character outside the standard
  // alphabet, 1.0 is not accepted as an integer, and null is not accepted for a flag.
  for (const char* bad : {R"({"vault":{"vaultId":"v"}})", R"({"myWrap":{"wrappedKey":""}})",
                          R"({"myWrap":{"keyVersion":1,"wrappedKey":"AA"}})", R"({"myWrap":{"keyVersion":1,"wrappedKey":"A-=="}})",
                          R"({"vault":{"vaultId":"v","keyVersion":-1}})", R"({"vault":{"vaultId":"v","keyVersion":1.0}})",
                          R"({"exists":null})"}) {
    SCOPED_TRACE(bad);
    auto r = tv::org_vault_state_parse(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(tv::error_display(r.error()).find("(Data error"), std::string::npos);
  }

  // A null public key is read as an empty one, so callers test for emptiness. A member without
  // userId fails the whole answer.
  auto members = tv::org_members_parse(R"({"members":[{"userId":"u","identityPublicKey":null}]})");
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->at(0).identityPublicKey.empty());
  EXPECT_FALSE(members->at(0).hasCurrentWrap);
  EXPECT_FALSE(tv::org_members_parse(R"({"members":[{"name":"no id"}]})"));

  // This answer is read leniently: a body that is JSON but has the wrong shape or number type
  // counts as 0, and only text that is not JSON is an error. A number too large for 32 bits keeps
  // its low half: 4294967298 is 2^32 + 2 and gives 2.
  struct Stored {
    const char* body;
    std::uint32_t count;
  } stored[] = {{R"({"stored":2})", 2}, {"[]", 0}, {R"({"stored":"2"})", 0}, {R"({"stored":2.0})", 0},
                {R"({"stored":-1})", 0}, {R"({"stored":4294967298})", 2}};
  for (const auto& s : stored) {
    SCOPED_TRACE(s.body);
    EXPECT_EQ(*tv::org_wraps_answer_parse(s.body), s.count);
  }
  EXPECT_FALSE(tv::org_wraps_answer_parse("stored"));
}

TEST(OrgRecords, WrapsBodyIsCompactInItsKeyOrder) {
  const std::string body = tv::org_wraps_body(1, {{"b0b00000-0000-4000-8000-000000000002", std::string(104, '\1')}});
  // rfind with position 0 can match only at the start, so this is a "starts with" check. It fixes
  // both the key order and the lack of spaces.
  EXPECT_EQ(body.rfind(R"({"keyVersion":1,"wraps":[{"userId":"b0b00000-0000-4000-8000-000000000002","wrappedKey":")", 0), 0u);
  const auto wrapped = tv::Json::parse(body)["wraps"][0]["wrappedKey"].get<std::string>();
  // Base64 turns 3 bytes into 4 characters: 104 bytes are 34 full groups and 2 bytes over, so 35
  // groups or 140 characters, with a single "=" at the end. The character at 138 is therefore
  // still data.
  EXPECT_EQ(wrapped.size(), 140u);
  EXPECT_EQ(wrapped.back(), '=');
  EXPECT_NE(wrapped[138], '=');
}

TEST(OrgRecords, OrganizationIds) {
  const std::string canonical = "0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6c";
  // Outer white space is trimmed and letter case is ignored; the text made from the parsed id is
  // in lower case.
  for (const char* good : {"0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6c", "  0B7E2C1A-4D3F-4E5A-9B6C-1D2E3F4A5B6C \n"}) {
    auto r = tv::parse_org_id(good);
    ASSERT_TRUE(r) << good;
    EXPECT_EQ(tv::uuid_text(*r), canonical);
  }
  // Only the hyphenated form is an organization id. Forms without hyphens, in braces or with the
  // urn prefix are refused here, although tv::uuid_normalize takes the urn form. All failures
  // share one message, the empty text included.
  for (const char* bad : {"0b7e2c1a4d3f4e5a9b6c1d2e3f4a5b6c", "{0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6c}",
                          "urn:uuid:0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6c", "0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6", ""}) {
    auto r = tv::parse_org_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(tv::error_display(r.error()), "invalid name: organization id must be a UUID");
  }
}

// White space and letter case do not count in the approved text, and that covers Unicode spaces
// such as U+00A0, U+3000 and U+2003, not just ASCII ones. Everything else must match in full: a
// change in the last digit is enough to fail.
TEST(OrgRecords, FingerprintComparison) {
  const std::string shown = "0a1b 2c3d 4e5f 6a7b 8c9d 0e1f 2a3b 4c5d";
  struct Case {
    const char* approved;
    bool equal;
  } cases[] = {{"0a1b 2c3d 4e5f 6a7b 8c9d 0e1f 2a3b 4c5d", true},
               {"0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D", true},
               {"0a1b\u00a02c3d\u30004e5f\t6a7b 8c9d 0e1f 2a3b 4c5d", true},
               {"0a1b 2c3d 4e5f 6a7b 8c9d 0e1f 2a3b 4c5e", false},
               {"", false},
               {" \u2003 ", false}};
  for (const auto& c : cases) EXPECT_EQ(tv::fingerprints_equal(c.approved, shown), c.equal) << c.approved;
  // Two empty texts are equal, yet the answer is false, so equality alone does not decide: there
  // must be something to compare.
  EXPECT_FALSE(tv::fingerprints_equal("", ""));
}

// The slug is lowered, its other characters become "-", it is cut to 40, and then dashes at the
// ends are trimmed; an empty result becomes "org". The cut comes before the trim: 40 dashes and
// "letters" are cut to dashes alone and give "org", not "letters". Inner runs stay as they are, so
// "a__b" keeps two dashes.
TEST(OrgRecords, KeyFilePrefix) {
  struct Case {
    std::string slug, prefix;
  } cases[] = {{"Acme Corp.", "acme-corp"},
               {"", "org"},
               {"- - -", "org"},
               {"Über", "ber"},
               {std::string(50, 'A'), std::string(40, 'a')},
               {std::string(40, '-') + "letters", "org"},
               {"a__b", "a--b"}};
  for (const auto& c : cases) EXPECT_EQ(tv::org_key_file_prefix(c.slug), c.prefix) << c.slug;
}

}  // namespace

namespace {

TEST(OrgRecords, KeyListingOrderAndInstalledFiles) {
  // A fresh uuid in the name keeps runs at the same time out of each other's folder.
  const auto home = std::filesystem::temp_directory_path() / ("tv-org-list-" + tv::uuid_v4());
  std::filesystem::create_directories(home / ".ssh" / "acme_gamma");  // a folder is no install
  // A key counts as installed when .ssh holds a file named after the prefix and the key name, here
  // "acme" + "_" + "beta". The link leads to a regular file outside .ssh.
  tvtest::write_text(home / "elsewhere", "key");
  std::filesystem::create_symlink(home / "elsewhere", home / ".ssh" / "acme_beta");
  tv::OrgItems items;
  auto add = [&](const char* id, const char* name, tv::Json data) {
    tv::Plaintext p;
    p.kind = "org_ssh_key";
    p.name = name;
    p.updatedAt = 7;
    p.data = std::move(data);
    items.items[id] = tv::OrgItem{std::move(p), 1};
  };
  add("3", "beta", tv::Json{{"algorithm", "ssh-ed25519"}, {"addedBy", 5}});
  // Data that is an array or an empty object does not drop the key from the list; its texts are
  // just empty.
  add("2", "alpha", tv::Json::array());
  add("1", "Alpha", tv::Json::object());
  add("4", "gamma", tv::Json::object());
  // An item without plaintext is left out of the list, which is why four names are expected from
  // five items.
  items.items["0"] = tv::OrgItem{std::nullopt, 2};
  auto list = tv::org_keys_list(home, "Acme", items);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.itemId + ":" + e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1:Alpha", "2:alpha", "3:beta", "4:gamma"}));
  EXPECT_EQ(list[2].algorithm, "ssh-ed25519");
  EXPECT_EQ(list[2].addedBy, "") << "only texts are taken";
  EXPECT_EQ(list[2].installedAs, (home / ".ssh" / "acme_beta").string()) << "a link to a file counts";
  EXPECT_EQ(list[3].installedAs, std::nullopt) << "a folder does not";
  // Missing texts are written as "", while a key that is not installed has null, and the key order
  // is part of the check.
  EXPECT_EQ(tv::org_key_entries_to_json({list[0]}).dump(),
            R"([{"itemId":"1","name":"Alpha","algorithm":"","fingerprint":"","comment":"","addedBy":"","updatedAt":7,"installedAs":null}])");
  std::filesystem::remove_all(home);
}

}  // namespace
