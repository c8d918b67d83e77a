// Organization key wraps and pins: wraps that open only for their member, organization and key
// version, the low-order refusal, the key pin, and the pins file with member statuses.
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "app/hash.hpp"
#include "app/uuid.hpp"
#include "support/sandbox.hpp"
#include "vault/org/pins.hpp"
#include "vault/org/wrap.hpp"
#include "vault_support.hpp"

using tvtest::unhex;

namespace {

// Raw id bytes, not the text form, since the wrap and commitment calls take ids as bytes. The
// dereference relies on a fresh uuid always parsing.
std::string new_id() { return *tv::uuid_bytes(tv::uuid_v4()); }

}  // namespace

// The wrap is made from the public key and opened with the secret one. Organization, version and
// member are not secret, but the same three must be given again to open it.
TEST(OrgKeys, WrapOpensOnlyForItsMemberOrganizationAndVersion) {
  const tv::IdentityKeypair member = tv::identity_keypair_new();
  const std::string org = new_id(), user = new_id();
  const tv::Key32 org_key = tv::random_key32();
  auto wrap = tv::org_key_wrap(org, 1, user, member.public_key.view(), org_key);
  ASSERT_TRUE(wrap);
  ASSERT_EQ(wrap->size(), tv::kOrgWrapSize);
  auto opened = tv::org_key_unwrap(org, 1, user, member.secret, *wrap);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == org_key);

  // Each call below changes one argument and keeps the others right, so a failure points at the
  // one input that is not bound to the wrap.
  EXPECT_FALSE(tv::org_key_unwrap(org, 1, new_id(), member.secret, *wrap));
  EXPECT_FALSE(tv::org_key_unwrap(new_id(), 1, user, member.secret, *wrap));
  EXPECT_FALSE(tv::org_key_unwrap(org, 2, user, member.secret, *wrap));
  EXPECT_FALSE(tv::org_key_unwrap(org, 1, user, tv::identity_keypair_new().secret, *wrap));
  // The ephemeral public key takes the first 32 bytes, so 31 bytes end inside it, while 103 bytes
  // cut the wrap later on. Both lengths must give an error and not a read past the end.
  EXPECT_FALSE(tv::org_key_unwrap(org, 1, user, member.secret, wrap->substr(0, 31)));
  EXPECT_FALSE(tv::org_key_unwrap(org, 1, user, member.secret, wrap->substr(0, 103)));
  // Flips one bit in a fresh copy at bytes 0, 7, 14 and so on, which reaches both the ephemeral
  // key at the front and the sealed part behind it. Byte 31 is not among them; X25519 ignores its
  // top bit.
  for (std::size_t i = 0; i < wrap->size(); i += 7) {
    std::string bad = *wrap;
    bad[i] = static_cast<char>(bad[i] ^ 0x04);
    EXPECT_FALSE(tv::org_key_unwrap(org, 1, user, member.secret, bad)) << "byte " << i;
  }
}

// With such a key the shared secret is the same whatever the other side's secret is, so a wrap
// made for it would not depend on the member's secret key. Wrapping has to fail instead of
// returning bytes.
TEST(OrgKeys, LowOrderIdentityKeysAreRefused) {
  // The identity point and points of small order (RFC 7748's list) give an all-zero secret.
  const char* low_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  const tv::Key32 key = tv::random_key32();
  for (const char* hex : low_order) {
    auto r = tv::org_key_wrap(new_id(), 1, new_id(), unhex(hex), key);
    ASSERT_FALSE(r) << hex;
    EXPECT_EQ(r.error().code, tv::ErrorCode::Crypto);
    // A wrap whose ephemeral key is such a point does not open either.
    std::string wrap = unhex(hex) + std::string(72, '\0');
    // Any secret will do here, since the result for these points does not depend on it.
    EXPECT_FALSE(tv::org_key_unwrap(new_id(), 1, new_id(), tv::random_key32(), wrap)) << hex;
  }
}

TEST(OrgKeys, CommitmentFollowsKeyVaultAndVersion) {
  const tv::Key32 key = tv::random_key32();
  const std::string org = new_id(), vault = new_id();
  // The commitment is 64 lower-case hex digits and uses no random part, so the same key,
  // organization, vault and version give the same text again. That is what lets a pinned
  // commitment be compared later. Changing any one of the four inputs changes it.
  const std::string c = tv::org_key_commitment(key, org, vault, 1);
  ASSERT_EQ(c.size(), 64u);
  EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(c, tv::org_key_commitment(key, org, vault, 1));
  EXPECT_NE(c, tv::org_key_commitment(key, org, vault, 2));
  EXPECT_NE(c, tv::org_key_commitment(key, org, new_id(), 1));
  EXPECT_NE(c, tv::org_key_commitment(key, new_id(), vault, 1));
  EXPECT_NE(c, tv::org_key_commitment(tv::random_key32(), org, vault, 1));
  // The raw key bytes must not show up in the text, which ends up in the pins file.
  EXPECT_EQ(c.find(std::string(key.view())), std::string::npos);

  // The argument order differs from org_key_commitment: here the vault and version come before the
  // key, and the organization is last. Both ids are plain strings, so swapping them still
  // compiles.
  const tv::ItemKeys k = tv::org_item_keys(vault, 3, key, org);
  EXPECT_EQ(k.scope.org_id, org);
  // The item id key comes from the organization key alone, without the vault or the version.
  EXPECT_TRUE(k.itemIdKey == tv::item_id_key_derive(key));
}

class OrgPinsFile : public tvtest::Sandbox {};

TEST_F(OrgPinsFile, RoundTripAndReadingRules) {
  const auto folder = data / "sync" / "u1";
  // Nothing has been written yet: pins that do not exist read as an empty set and not as an error.
  auto empty = tv::org_pins_read(folder);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->orgs.empty());

  tv::OrgPins pins;
  // One organization has only a member and the other only a key, so the written text shows both
  // empty forms: "key": null and "members": {}. They are added in reverse order, and the file
  // lists them sorted by id.
  pins.orgs["bbbbbbbb-0000-4000-8000-000000000002"].members["cccccccc-0000-4000-8000-000000000003"] = "ab12";
  pins.orgs["aaaaaaaa-0000-4000-8000-000000000001"].key =
      tv::OrgKeyPin{"dddddddd-0000-4000-8000-000000000004", 1, std::string(64, 'f')};
  ASSERT_TRUE(tv::org_pins_write(folder, pins));
  EXPECT_EQ(tvtest::file_mode(folder / "orgs.json"), 0600u);
  EXPECT_EQ(tvtest::file_mode(folder), 0700u);
  // The whole text is fixed: indent of two, key order and the newline at the end.
  EXPECT_EQ(tvtest::read_text(folder / "orgs.json"),
            "{\n  \"version\": 1,\n  \"orgs\": {\n"
            "    \"aaaaaaaa-0000-4000-8000-000000000001\": {\n      \"key\": {\n"
            "        \"vaultId\": \"dddddddd-0000-4000-8000-000000000004\",\n        \"keyVersion\": 1,\n"
            "        \"commitment\": \"" + std::string(64, 'f') + "\"\n      },\n      \"members\": {}\n    },\n"
            "    \"bbbbbbbb-0000-4000-8000-000000000002\": {\n      \"key\": null,\n      \"members\": {\n"
            "        \"cccccccc-0000-4000-8000-000000000003\": \"ab12\"\n      }\n    }\n  }\n}\n");
  auto back = tv::org_pins_read(folder);
  ASSERT_TRUE(back);
  // The version was never set in this record, while the file carries 1, so it is set before the
  // two are compared.
  pins.version = 1;
  EXPECT_EQ(*back, pins);

  struct Case {
    const char* text;
    bool ok;
  };
  // Repeated keys are treated by kind. In the maps of organizations and members the last one wins,
  // but a repeated field of a record, such as commitment or version, is an error. A missing
  // version or an empty organization is accepted; a key pin without its commitment is not.
  const Case cases[] = {
      {R"({"orgs":{"o":{}}})", true},
      {R"({"orgs":{"o":{"key":null,"members":{"u":"1","u":"2"}},"o":{"members":{"u":"3"}}}})", true},
      {R"({"orgs":{"o":{"key":{"vaultId":"v","keyVersion":1}}}})", false},
      {R"({"orgs":{"o":{"key":{"vaultId":"v","keyVersion":1,"commitment":"c","commitment":"d"}}}})", false},
      {R"({"version":1,"version":1})", false},
      {R"({"orgs":[]})", false},
      {R"({"orgs":{}} trailing)", false},
  };
  for (const auto& c : cases) {
    // The second argument is the path that goes in front of the error text.
    auto r = tv::org_pins_parse(c.text, "/x/orgs.json");
    EXPECT_EQ(bool(r), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().code, tv::ErrorCode::Other);
      EXPECT_EQ(tv::error_display(r.error()).rfind("/x/orgs.json: ", 0), 0u) << tv::error_display(r.error());
    }
  }
  // The second "o" replaces the first as a whole, so "u" is "3" and neither "1" nor "2".
  auto last = tv::org_pins_parse(cases[1].text, "p");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->orgs.at("o").members.at("u"), "3");
}

TEST(OrgPins, MemberStatusAndFingerprints) {
  const std::string key(32, '\x42');
  // The pins hold the full SHA-256 of the public key in hex, 64 digits. A member is New without an
  // entry, Known when the entry equals this hash, and Changed when it differs.
  const std::string current = tv::sha256_hex(key);
  const std::string own = "11111111-2222-4333-8444-555555555555";
  const std::string member = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  const std::map<std::string, std::string> none;
  const std::map<std::string, std::string> same{{member, current}};
  const std::map<std::string, std::string> other{{member, std::string(64, '0')}};

  // A member id may be typed without hyphens, in capitals, with spaces around it or in braces; the
  // answer carries the normalized id, which is also the form used to look up the pin.
  for (const std::string& typed : {member, std::string("  AAAAAAAABBBB4CCC8DDDEEEEEEEEEEEE \n"), "{" + member + "}"}) {
    auto m = tv::org_member_status(own, none, typed, "Ann", key);
    ASSERT_TRUE(m) << typed;
    EXPECT_EQ(m->userId, member);
    EXPECT_EQ(m->status, tv::MemberStatus::New);
    EXPECT_EQ(m->fingerprint, tv::fingerprint_group4(current));
  }
  EXPECT_EQ(tv::org_member_status(own, same, member, "Ann", key)->status, tv::MemberStatus::Known);
  auto changed = tv::org_member_status(own, other, member, "Ann", key);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, tv::MemberStatus::Changed);
  // The old fingerprint is made from the pinned hash, since the old key itself is not kept. Of its
  // 64 digits 32 are shown.
  EXPECT_EQ(changed->oldFingerprint, "0000 0000 0000 0000 0000 0000 0000 0000");
  // One's own id is refused even though its key is well formed, and so is text that is no uuid.
  EXPECT_FALSE(tv::org_member_status(own, none, own, "Me", key));
  EXPECT_FALSE(tv::org_member_status(own, none, "not-a-uuid", "X", key));

  // 32 digits in 8 groups of 4 with 7 spaces between them make 39. Shorter text is grouped without
  // padding.
  EXPECT_EQ(tv::fingerprint_group4(current).size(), 39u);
  EXPECT_EQ(tv::fingerprint_group4("abcdef"), "abcd ef");
  EXPECT_EQ(tv::fingerprint_group4(""), "");
  EXPECT_EQ(tv::uuid_normalize("nope"), std::nullopt);
  EXPECT_EQ(tv::uuid_normalize("urn:uuid:AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"), member);
}
