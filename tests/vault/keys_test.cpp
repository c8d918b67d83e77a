// The key hierarchy: recovery phrases, the password rule, and a vault's material opened by
// password, by phrase and after a password change.
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "app/hash.hpp"
#include "app/uuid.hpp"
#include "vault/keys.hpp"
#include "vault/password.hpp"
#include "vault_support.hpp"

using tvtest::run_await;
using tvtest::unhex;

TEST(VaultRecovery, WordListIsTheStandardOne) {
  EXPECT_EQ(tv::sha256_hex(tv::bip39_list_text()), tv::kBip39ListSha256);
  // 2048 is 2 to the 11th, so each word stands for 11 bits of the phrase.
  ASSERT_EQ(tv::bip39_words().size(), 2048u);
  EXPECT_EQ(tv::bip39_words().front(), "abandon");
  EXPECT_EQ(tv::bip39_words().back(), "zoo");
}

TEST(VaultRecovery, ReferencePhrases) {
  struct Case {
    const char* entropy;
    const char* phrase;
  };
  // 256 bits of entropy and 8 of checksum make 264 bits, or 24 words of 11. The last word holds
  // the final 3 entropy bits and the checksum. For 32 zero bytes the SHA-256 starts with 0x66, so
  // the last word is number 102 counting from zero, "art".
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
       "winner thank year wave sausage worth title"},
      {"8080808080808080808080808080808080808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic "
       "avoid letter advice cage absurd amount doctor acoustic bless"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"},
  };
  for (const auto& c : cases) {
    const tv::Key32 entropy(unhex(c.entropy));
    EXPECT_EQ(tv::recovery_phrase_of(entropy).view(), c.phrase);
    auto back = tv::recovery_phrase_parse(c.phrase);
    ASSERT_TRUE(back) << c.phrase;
    // Phrase to entropy is checked as well as entropy to phrase, so the two functions cannot share
    // an error in one direction unnoticed.
    EXPECT_TRUE(*back == entropy);
  }
}

TEST(VaultRecovery, TypedFormsAndRefusals) {
  const tv::RecoveryPhrase fresh = tv::recovery_phrase_new();
  const std::string phrase(fresh.phrase.view());
  // 23 single spaces mean 24 words.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);

  std::string upper = phrase;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string spaced;
  // Each space becomes two spaces and a tab, so a run of mixed blanks has to count as one
  // separator.
  for (char ch : phrase) spaced += ch == ' ' ? std::string("  \t") : std::string(1, ch);
  for (const std::string& typed : {upper, spaced + "\n", "\n " + phrase + " \r\n"}) {
    auto r = tv::recovery_phrase_parse(typed);
    ASSERT_TRUE(r) << typed;
    EXPECT_TRUE(*r == fresh.entropy);
  }

  // The phrase is random. When its first word is already "zoo", 1 time in 2048, this string equals
  // the phrase and parses, which the skip in the loop lets pass too.
  const std::string first_replaced = "zoo" + phrase.substr(phrase.find(' '));
  const std::string words23 = phrase.substr(phrase.find(' ') + 1);
  // A valid phrase of twelve words with a right checksum, so it is its length that must get it
  // refused.
  const char* twelve = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  for (const std::string& bad : {first_replaced, words23, std::string(twelve), std::string(""),
                                 // The last word's last letter replaced by two that no word of the list ends in
                                 // (a single "x" left "six" as it was).
                                 phrase + " abandon", phrase.substr(0, phrase.size() - 1) + "qq"}) {
    auto r = tv::recovery_phrase_parse(bad);
    // A replaced word can still give a valid checksum by chance (1 in 256): accept only that.
    if (bad == first_replaced && r) continue;
    ASSERT_FALSE(r) << bad;
    // Mistyped words, a bad checksum and a wrong word count all report WrongPassword, the same
    // code as a password that does not open the vault.
    EXPECT_EQ(r.error().code, tv::ErrorCode::WrongPassword);
  }
}

TEST(VaultPassword, RuleTable) {
  struct Case {
    std::string password;
    bool ok;
  };
  const Case cases[] = {
      {"Xq7#vLp", false},                               // 7 characters, however random
      {"password", false},                              // 8 characters, a common word
      {"tr0ub4dor&3-zebra-quartz-NINE", true},
      {std::string(1025, 'k'), false},                  // over 1024 bytes
      {"\xd0\xb6\xd1\x91\xd0\xbb\xd1\x83", false},      // 4 characters in 8 bytes
  };
  for (const auto& c : cases) {
    auto r = tv::password_strength_check(c.password, {});
    // The message shows at most 40 bytes, so that the row of 1025 letters does not fill the
    // output.
    EXPECT_EQ(bool(r), c.ok) << c.password.substr(0, 40);
    if (!r) {
      EXPECT_EQ(tv::error_display(r.error()), "the password is too weak");
    }
  }
}

TEST(VaultPassword, ScoreThresholds) {
  struct Case {
    double guesses;
    int score;
  };
  // Each pair stands on both sides of a step. The steps are at 10^3, 10^6, 10^8 and 10^10, each
  // plus 5, and a value equal to the step already has the higher score: 1004 gives 0 and 1005
  // gives 1.
  const Case cases[] = {{1004, 0},        {1005, 1},          {1000004, 1},       {1000005, 2},
                        {100000004, 2},   {100000005, 3},     {10000000004.0, 3}, {10000000005.0, 4}};
  for (const auto& c : cases) EXPECT_EQ(tv::password_score_from_guesses(c.guesses), c.score) << c.guesses;
}

TEST(VaultPassword, UserWordsArePenalised) {
  tv::AccountUser user{"user-id-123", "marigold.lighthouse@example.org", "Marigold Lighthouse", ""};
  const auto words = tv::password_user_inputs(user);
  // The second and third fields come back in that order. The id in the first field is not used as
  // a word, and the empty fourth field adds no empty entry.
  EXPECT_EQ(words, (std::vector<std::string>{"marigold.lighthouse@example.org", "Marigold Lighthouse"}));
  EXPECT_TRUE(tv::password_user_inputs(std::nullopt).empty());
  const std::string pw = "marigold.lighthouse@example.org";
  // At least as high, not higher: the score may be at the same level with and without the user's
  // words.
  EXPECT_GE(tv::password_score(pw, {}), tv::password_score(pw, words));
  EXPECT_FALSE(tv::password_strength_check(pw, words));
}

namespace {

constexpr const char* kPassword = "violet-harbour-Granite-42-echo";

struct NewVault {
  tv::VaultMaterial m;
  // Runs the creation to its end and keeps the whole material. Besides the header, that gives the
  // tests the plain vault key, phrase and identity secret to compare opened values with. Each call
  // makes a separate vault.
  static NewVault make() { return NewVault{run_await(tv::vault_material_new(kPassword)).value()}; }
};

}  // namespace

TEST(VaultKeys, NewVaultOpensByPasswordAndPhraseAndKeepsItsShape) {
  auto v = NewVault::make();
  const tv::VaultHeader& h = v.m.header;
  EXPECT_TRUE(tv::uuid_text_valid(h.vaultId));
  EXPECT_EQ(h.keyVersion, 1u);
  EXPECT_EQ(h.headerRevision, 0);
  EXPECT_EQ(h.kdfParams, tv::kdf_params_default());
  EXPECT_EQ(h.kdfSalt.size(), 16u);
  EXPECT_EQ(h.recoverySalt.size(), 16u);
  // A wrap is a sealed 32-byte key: 24 bytes of nonce, 32 of ciphertext and 16 of tag. All three
  // wraps in the header have this size.
  EXPECT_EQ(h.wrappedVaultKey.size(), 72u);
  EXPECT_EQ(h.wrappedVaultKeyRecovery.size(), 72u);
  EXPECT_EQ(h.wrappedIdentitySecret.size(), 72u);
  EXPECT_EQ(h.identityPublicKey.size(), 32u);
  EXPECT_FALSE(h.createdAt);

  auto by_password = run_await(tv::vault_key_from_password(h, kPassword));
  ASSERT_TRUE(by_password);
  EXPECT_TRUE(*by_password == v.m.vaultKey);
  // The same vault key is wrapped twice, once for the password and once for the phrase, so either
  // one opens the vault without the other.
  auto by_phrase = tv::vault_key_from_phrase(h, v.m.phrase.phrase.view());
  ASSERT_TRUE(by_phrase);
  EXPECT_TRUE(*by_phrase == v.m.vaultKey);

  // Differs from kPassword in the case of its last letter.
  auto wrong = run_await(tv::vault_key_from_password(h, "violet-harbour-Granite-42-echO"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, tv::ErrorCode::WrongPassword);

  // vault_keys_open wipes the key it is given, so it gets a copy and by_password keeps its value.
  tv::Key32 key = *by_password;
  auto keys = tv::vault_keys_open("user-1", h, key);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->owner, "user-1");
  EXPECT_TRUE(keys->identitySecret == v.m.identitySecret);
  EXPECT_EQ(keys->identityPublic.view(), h.identityPublicKey);
  // The item-id key is derived from the vault key, so it stays the same for as long as the vault
  // key does.
  EXPECT_TRUE(keys->keys.itemIdKey == tv::item_id_key_derive(v.m.vaultKey));
  EXPECT_TRUE(keys->keys.scope.is_account());
  // The key handed in is wiped.
  EXPECT_TRUE(key == tv::Key32());
}

TEST(VaultKeys, HeaderThatDoesNotBelongToTheKeyFailsToOpen) {
  auto v = NewVault::make();
  auto check = [&](tv::VaultHeader h, tv::ErrorCode want) {
    // A fresh copy for each call, since vault_keys_open wipes its argument; passing the material's
    // own key would leave nothing for the next case. An ASSERT in here ends this lambda and not
    // the whole test.
    tv::Key32 key = v.m.vaultKey;
    auto r = tv::vault_keys_open("u", h, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, want);
  };
  tv::VaultHeader other_identity = v.m.header;
  // The wrapped secret stays and the public key is taken from another pair, so the two no longer
  // belong together.
  other_identity.identityPublicKey = std::string(tv::identity_keypair_new().public_key.view());
  check(other_identity, tv::ErrorCode::Crypto);
  tv::VaultHeader bad_id = v.m.header;
  bad_id.vaultId = "not-a-uuid";
  check(bad_id, tv::ErrorCode::Crypto);
  tv::VaultHeader moved = v.m.header;
  // Unlike the case before, this id is well formed. The wraps were sealed with the old id in their
  // associated data and no longer open.
  moved.vaultId = tv::uuid_v4();
  check(moved, tv::ErrorCode::Crypto);
  tv::VaultHeader later = v.m.header;
  later.keyVersion = 2;
  check(later, tv::ErrorCode::Crypto);

  // The phrase wraps: an empty recovery wrap, and a wrap of another vault id.
  tv::VaultHeader no_recovery = v.m.header;
  // The phrase is the right one, but there is nothing for it to open. The answer is still
  // WrongPassword, whereas vault_keys_open answers Crypto for a header that does not fit.
  no_recovery.wrappedVaultKeyRecovery.clear();
  auto r = tv::vault_key_from_phrase(no_recovery, v.m.phrase.phrase.view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, tv::ErrorCode::WrongPassword);
  auto r2 = tv::vault_key_from_phrase(moved, v.m.phrase.phrase.view());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().code, tv::ErrorCode::WrongPassword);
}

TEST(VaultKeys, WrapOpensOnlyForItsVaultIdAndVersion) {
  const tv::Key32 kek = tv::random_key32(), vk = tv::random_key32();
  const std::string id = *tv::uuid_bytes(tv::uuid_v4());
  const std::string blob = tv::vault_key_wrap(kek, id, 1, vk);
  ASSERT_EQ(blob.size(), 72u);
  EXPECT_TRUE(tv::vault_key_unwrap(kek, id, 1, blob));
  EXPECT_FALSE(tv::vault_key_unwrap(kek, id, 2, blob));
  EXPECT_FALSE(tv::vault_key_unwrap(kek, *tv::uuid_bytes(tv::uuid_v4()), 1, blob));
  // A sealed value of another length is not a key.
  const std::string short_blob = tv::aead_seal(kek, tv::vault_key_aad(id, 1), "sixteen bytes!!!");
  EXPECT_FALSE(tv::vault_key_unwrap(kek, id, 1, short_blob));
}

TEST(VaultKeys, PasswordChangeKeepsPhraseIdentityAndItemIds) {
  auto v = NewVault::make();
  const char* next = "saffron-Meadow-river-77-quill";
  // The rewrap starts from the opened vault key and does not need the old password.
  auto rewrapped = run_await(tv::vault_password_rewrap(v.m.header, v.m.vaultKey, next));
  ASSERT_TRUE(rewrapped);
  EXPECT_NE(rewrapped->kdfSalt, v.m.header.kdfSalt);
  // Each seal draws a new nonce, so equal bytes mean that these wraps were carried over and not
  // sealed again.
  EXPECT_EQ(rewrapped->wrappedVaultKeyRecovery, v.m.header.wrappedVaultKeyRecovery);
  EXPECT_EQ(rewrapped->wrappedIdentitySecret, v.m.header.wrappedIdentitySecret);
  EXPECT_EQ(rewrapped->vaultId, v.m.header.vaultId);

  auto old_pw = run_await(tv::vault_key_from_password(*rewrapped, kPassword));
  ASSERT_FALSE(old_pw);
  EXPECT_EQ(old_pw.error().code, tv::ErrorCode::WrongPassword);
  auto new_pw = run_await(tv::vault_key_from_password(*rewrapped, next));
  ASSERT_TRUE(new_pw);
  auto phrase = tv::vault_key_from_phrase(*rewrapped, v.m.phrase.phrase.view());
  ASSERT_TRUE(phrase);
  EXPECT_TRUE(*new_pw == v.m.vaultKey && *phrase == v.m.vaultKey);
  tv::Key32 k = *new_pw;
  auto keys = tv::vault_keys_open("u", *rewrapped, k);
  ASSERT_TRUE(keys);
  // The vault key did not change, so items keep the ids they had before the password change.
  EXPECT_TRUE(keys->keys.itemIdKey == tv::item_id_key_derive(v.m.vaultKey));
}

TEST(VaultKeys, KeychainTextOfTheVaultKey) {
  const tv::Key32 k = tv::random_key32();
  const tv::SecretString text = tv::vault_key_secret_text(k);
  // Base64 writes every started group of 3 bytes as 4 characters: 32 bytes are 11 groups, so 44
  // characters.
  EXPECT_EQ(text.size(), 44u);
  auto back = tv::vault_key_from_secret_text(text.view());
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == k);
  // Valid base64, refused because it does not decode to 32 bytes.
  EXPECT_FALSE(tv::vault_key_from_secret_text("AAAA"));                 // 3 bytes
  EXPECT_FALSE(tv::vault_key_from_secret_text("not base64 at all!!"));
  // The two ids are joined as they are, without a check of their form.
  EXPECT_EQ(tv::vault_key_account("u-1", "0d5c…"), "sync-vk:u-1:0d5c…");
}

TEST(VaultKeys, KeySetReleaseWipesItsSecrets) {
  tv::VaultKeys keys;
  keys.owner = "someone";
  // The three secrets are filled first, so that the comparison with a default key afterwards shows
  // a change.
  keys.keys.vaultKey = tv::random_key32();
  keys.keys.itemIdKey = tv::random_key32();
  keys.identitySecret = tv::random_key32();
  keys.vault_keys_zeroize();
  EXPECT_TRUE(keys.owner.empty());
  EXPECT_TRUE(keys.keys.vaultKey == tv::Key32());
  EXPECT_TRUE(keys.keys.itemIdKey == tv::Key32());
  EXPECT_TRUE(keys.identitySecret == tv::Key32());
}
