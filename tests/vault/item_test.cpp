// The item envelope: deterministic ids, blobs bound to vault, key version, id and revision,
// and the decrypted document's reading and writing rules.
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "app/uuid.hpp"
#include "vault/item.hpp"
#include "vault_support.hpp"

namespace {

// Every call draws a new vault id, so two results with the same vk are two vaults sharing one key.
// The tests below use this to tell what depends on the key from what depends on the vault id.
tv::ItemKeys keys_of(const tv::Key32& vk, std::uint32_t version = 1) {
  return tv::item_keys_new(*tv::uuid_bytes(tv::uuid_v4()), version, vk, tv::VaultScope{});
}

}  // namespace

TEST(VaultItem, IdsAreDeterministicPerVaultAndVersionEight) {
  const tv::Key32 vk = tv::random_key32();
  // a and b share vk but have different vault ids, so their equal ids show that an item id follows
  // from the vault key, the kind and the name.
  const tv::ItemKeys a = keys_of(vk), b = keys_of(vk), other = keys_of(tv::random_key32());
  const std::string id = tv::item_id_for(a, "ssh_config", "config");
  EXPECT_EQ(id, tv::item_id_for(b, "ssh_config", "config"));  // same item-id key: same id
  EXPECT_NE(id, tv::item_id_for(other, "ssh_config", "config"));
  EXPECT_NE(id, tv::item_id_for(a, "ssh_config", "config.d/work"));
  for (const char* name : {"config", "id_ed25519", "snippets", "known_hosts", "x"}) {
    const std::string text = tv::uuid_text(tv::item_id_for(a, "key", name));
    // In the 8-4-4-4-12 form the version digit is at 8 + 1 + 4 + 1 = 14 and the variant digit five
    // places on, at 19. The variant's top bits are 10, which leaves 8, 9, a or b.
    EXPECT_EQ(text[14], '8') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
  }
}

TEST(VaultItem, AssociatedDataLayout) {
  const tv::ItemKeys k = keys_of(tv::random_key32(), 7);
  const std::string id(16, '\x5a');
  const std::string aad = tv::item_aad(k, 7, id, 0x0102030405060708ull);
  // 19 of label, 16 of vault id, 4 of key version, 16 of item id and 8 of revision make 63. The
  // fixed widths keep the fields apart without separators.
  ASSERT_EQ(aad.size(), 63u);
  EXPECT_EQ(aad.substr(0, 19), "ovd-desktop/item/v1");
  EXPECT_EQ(aad.substr(19, 16), k.vaultId);
  EXPECT_EQ(tvtest::tohex(aad.substr(35, 4)), "00000007");
  EXPECT_EQ(aad.substr(39, 16), id);
  EXPECT_EQ(tvtest::tohex(aad.substr(55)), "0102030405060708");
}

TEST(VaultItem, BlobOpensOnlyAtItsPlace) {
  const tv::Key32 vk = tv::random_key32();
  const tv::ItemKeys k = keys_of(vk);
  const std::string id = tv::item_id_for(k, "snippets", "snippets");
  const std::string text = tv::uuid_text(id);
  const std::string blob = tv::item_seal(k, id, 5, R"({"v":1,"kind":"snippets","name":"snippets"})");
  ASSERT_TRUE(tv::item_open(k, text, 5, 1, blob));
  std::string upper = text;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id is bound as its 16 bytes and not as text, so capitals and braces give the same
  // associated data.
  EXPECT_TRUE(tv::item_open(k, "{" + upper + "}", 5, 1, blob));  // any standard text form

  // With the same vk, it is the vault id in the associated data that has to make the opening fail.
  const tv::ItemKeys other_vault = keys_of(vk);  // same key, another vault id
  const std::string other_id = tv::uuid_text(tv::item_id_for(k, "snippets", "other"));
  struct Case {
    const tv::ItemKeys* keys;
    std::string id;
    std::int64_t revision;
    std::uint32_t key_version;
  };
  // Sealed at revision 5 and key version 1, the blob is tried with one thing changed per row: an
  // older, a newer and a negative revision, another item, key version 2, an id that is no UUID,
  // and another vault.
  const Case cases[] = {
      {&k, text, 4, 1}, {&k, text, 6, 1}, {&k, text, -5, 1},     {&k, other_id, 5, 1},
      {&k, text, 5, 2}, {&k, "nope", 5, 1}, {&other_vault, text, 5, 1},
  };
  for (const auto& c : cases) {
    auto r = tv::item_open(*c.keys, c.id, c.revision, c.key_version, blob);
    ASSERT_FALSE(r) << c.id << " rev " << c.revision << " kv " << c.key_version;
    EXPECT_EQ(r.error().code, tv::ErrorCode::Crypto);
  }
}

TEST(VaultItem, PlaintextReadingRules) {
  // v, kind and name are required; the other fields fall back to the values checked below.
  auto minimal = tv::plaintext_from_json(R"({"v":1,"kind":"snippets","name":"snippets"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->updatedAt, 0);
  EXPECT_EQ(minimal->deviceId, "");
  EXPECT_EQ(minimal->deviceName, "");
  EXPECT_TRUE(minimal->data.is_null());

  // Field order, surrounding spaces and an unknown field do not matter.
  auto any_order = tv::plaintext_from_json(R"( {"data":{"a":[1]},"name":"n","extra":true,"kind":"k","v":1} )");
  ASSERT_TRUE(any_order);
  EXPECT_EQ(any_order->data, tv::Json::parse(R"({"a":[1]})"));

  // Refused in turn: a repeated field, text after the document, a missing v, a missing kind, an
  // array at the top, and a kind that is not a string.
  for (const char* bad : {R"({"v":1,"kind":"k","name":"a","name":"b"})", R"({"v":1,"kind":"k","name":"a"} x)",
                          R"({"kind":"k","name":"a"})", R"({"v":1,"name":"a"})", R"([1,2])", R"({"v":1,"kind":2,"name":"a"})"}) {
    EXPECT_FALSE(tv::plaintext_from_json(bad)) << bad;
  }
}

TEST(VaultItem, PlaintextWritingOrder) {
  tv::Plaintext p;
  p.kind = "ssh_key";
  p.name = "id_ed25519";
  // The value does not fit in 32 bits, so it also checks that the time is kept in full.
  p.updatedAt = 1700000000000;
  p.deviceId = "dev";
  p.deviceName = "box";
  // z goes in before a and must come out that way: the members of data are not sorted.
  p.data = tv::Json{{"z", 1}, {"a", 2}};
  auto text = tv::plaintext_to_json(p);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text->data(), text->size()),
            R"({"v":1,"kind":"ssh_key","name":"id_ed25519","updatedAt":1700000000000,"deviceId":"dev","deviceName":"box","data":{"z":1,"a":2}})");
  auto back = tv::plaintext_from_json(std::string(text->data(), text->size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "id_ed25519");
}
