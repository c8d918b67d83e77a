// The vault's building blocks against the standards' test vectors, and the sealed blob's
// refusal of every altered byte.
#include <gtest/gtest.h>
#include <sodium.h>

#include "app/error.hpp"
#include "vault/crypto.hpp"
#include "vault/kdf.hpp"
#include "vault_support.hpp"

using tvtest::tohex;
using tvtest::unhex;

namespace {

// The vectors pass 64 hex digits, which unhex turns into the 32 raw bytes a Key32 is built from.
tv::Key32 key_of(std::string_view hex) { return tv::Key32(unhex(hex)); }

}  // namespace

TEST(VaultCrypto, XChaCha20Poly1305DraftVectorOpens) {
  const tv::Key32 key = key_of("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const std::string aad = unhex("50515253c0c1c2c3c4c5c6c7");
  // The blob is one string of three parts: 24 bytes of nonce, ciphertext as long as the plaintext,
  // and a 16-byte tag, here the last piece. The vector is checked by opening because aead_seal
  // takes no nonce, so its output cannot be compared with fixed bytes.
  const std::string blob = unhex(
      "404142434445464748494a4b4c4d4e4f5051525354555657"
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
      "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b"
      "13b52e"
      "c0875924c1c7987947deafd8780acf49");
  auto plain = tv::aead_open(key, aad, blob);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->data(), plain->size()),
            "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
            "would be it.");
}

TEST(VaultCrypto, SealedBlobRefusesEveryAlteredByte) {
  const tv::Key32 key = tv::random_key32();
  const std::string aad = tv::aad_prefix(tv::kLabelVaultKey, std::string(16, '\x11'), 1);
  const std::string blob = tv::aead_seal(key, aad, "thirty-two bytes of key material");
  // 32 bytes of plaintext, 24 of nonce and 16 of tag make 72.
  ASSERT_EQ(blob.size(), 32 + tv::kSealOverhead);
  // The untouched blob must open first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(tv::aead_open(key, aad, blob));
  // Every byte of the nonce, the ciphertext and the tag, and of the associated data.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    // A fresh copy each round keeps the damage to one bit of one byte. Altering the same string
    // again would pile the changes up.
    std::string bad = blob;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    auto r = tv::aead_open(key, aad, bad);
    // ASSERT rather than EXPECT, because the next lines read r.error(), which has a meaning after
    // a failure alone.
    ASSERT_FALSE(r) << "blob byte " << i;
    EXPECT_EQ(r.error().code, tv::ErrorCode::Crypto);
    // The code and the text are the same at every position, so the error does not tell whether
    // nonce, ciphertext or tag was altered.
    EXPECT_EQ(tv::error_display(r.error()), "decryption failed");
  }
  for (std::size_t i = 0; i < aad.size(); ++i) {
    std::string bad = aad;
    bad[i] = static_cast<char>(bad[i] ^ 0x80);
    EXPECT_FALSE(tv::aead_open(key, bad, blob)) << "aad byte " << i;
  }
  EXPECT_FALSE(tv::aead_open(tv::random_key32(), aad, blob));
  // The cut blob has 71 bytes, still more than the 40 of an empty seal, so this is a different
  // case from a blob too short to hold nonce and tag.
  EXPECT_FALSE(tv::aead_open(key, aad, blob.substr(0, blob.size() - 1)));
}

TEST(VaultCrypto, FortyByteBlobOpensEmptyThirtyNineIsRefused) {
  const tv::Key32 key = tv::random_key32();
  const std::string blob = tv::aead_seal(key, "ad", "");
  // An empty plaintext leaves 24 bytes of nonce and 16 of tag, the smallest blob there can be.
  ASSERT_EQ(blob.size(), 40u);
  auto empty = tv::aead_open(key, "ad", blob);
  ASSERT_TRUE(empty);
  // Success with an empty result is not a failure: the result is tested first, then its content.
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(tv::aead_open(key, "ad", blob.substr(1)));
  EXPECT_FALSE(tv::aead_open(key, "ad", std::string(39, '\0')));
}

TEST(VaultCrypto, TwoSealsDifferAndBothOpen) {
  const tv::Key32 key = tv::random_key32();
  const std::string a = tv::aead_seal(key, "x", "same"), b = tv::aead_seal(key, "x", "same");
  // Key, associated data and plaintext are equal, so the difference comes from a new nonce for
  // each seal. A repeated nonce under one key would reveal relations between plaintexts.
  EXPECT_NE(a, b);
  EXPECT_TRUE(tv::aead_open(key, "x", a));
  EXPECT_TRUE(tv::aead_open(key, "x", b));
}

TEST(VaultCrypto, AssociatedDataPrefix) {
  const std::string id = unhex("00112233445566778899aabbccddeeff");
  const std::string p = tv::aad_prefix(tv::kLabelVaultKey, id, 1);
  // The label has 17 bytes, the id 16 and the version 4, with no separators: 17 + 16 + 4 = 37.
  EXPECT_EQ(p.size(), 37u);
  EXPECT_EQ(p.substr(0, 17), "ovd-desktop/vk/v1");
  EXPECT_EQ(p.substr(17, 16), id);
  EXPECT_EQ(tohex(p.substr(33)), "00000001");
  // The item label is two bytes longer, 19, so the version starts at 19 + 16 = 35. Four different
  // bytes show that it is written big-endian, which a version of 1 shows less fully.
  EXPECT_EQ(tohex(tv::aad_prefix(tv::kLabelItem, id, 0x01020304).substr(35)), "01020304");
}

TEST(VaultCrypto, HkdfMatchesRfc5869) {
  struct Case {
    const char* ikm;
    const char* salt;
    const char* info;
    const char* okm;  // the first 42 bytes
  };
  // 42 bytes are more than one SHA-256 output of 32, so each case also checks the second round of
  // the expansion.
  const Case cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    unsigned char out[42];
    const std::string salt = unhex(c.salt);
    // An empty salt in the table is passed as no salt, so the second row covers that path. The
    // named string keeps the bytes alive behind the string_view.
    ASSERT_TRUE(tv::hkdf_sha256_into(unhex(c.ikm), salt.empty() ? std::nullopt : std::optional<std::string_view>(salt),
                                     unhex(c.info), out, sizeof out));
    EXPECT_EQ(tohex(std::string_view(reinterpret_cast<char*>(out), sizeof out)), c.okm);
  }
  // The 32-byte form: no salt is the same as 32 zero bytes, and is the first 32 bytes of the
  // longer output.
  const tv::Key32 ikm = tv::random_key32();
  const tv::Key32 a = tv::hkdf_sha256(ikm, std::nullopt, tv::kLabelItemId);
  // HMAC fills a short key up with zero bytes to its block size, which is why 32 zero bytes and a
  // missing salt agree.
  const tv::Key32 b = tv::hkdf_sha256(ikm, std::string(32, '\0'), tv::kLabelItemId);
  EXPECT_TRUE(a == b);
  // Each HKDF block depends on the blocks before it and not on the total length, so asking for 64
  // bytes leaves the first 32 unchanged.
  unsigned char longer[64];
  ASSERT_TRUE(tv::hkdf_sha256_into(ikm.view(), std::nullopt, tv::kLabelItemId, longer, sizeof longer));
  EXPECT_EQ(a.view(), std::string_view(reinterpret_cast<char*>(longer), 32));
}

TEST(VaultCrypto, X25519MatchesRfc7748) {
  const tv::Key32 alice = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const tv::Key32 bob = key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // Alice's secret begins with 0x77, whose low three bits are set. X25519 clears them before
  // multiplying, so the expected value also needs that clamping.
  EXPECT_EQ(tohex(tv::x25519_public(alice).view()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(tohex(tv::x25519_public(bob).view()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
}

TEST(VaultKdf, Argon2idMatchesRfc9106) {
  tv::KdfParams k;
  // 32 KiB is the least Argon2 takes for four lanes, 8 KiB for each. alg and v are not set here
  // and keep the defaults of KdfParams.
  k.m = 32;
  k.t = 3;
  k.p = 4;
  auto tag = tv::argon2id_derive(std::string(32, '\x01'), std::string(16, '\x02'), k, std::string(8, '\x03'),
                                 std::string(12, '\x04'));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tohex(tag->view()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(VaultKdf, LibargonAndLibsodiumAgreeAtOneLane) {
  tv::KdfParams k;
  k.m = 1024;
  k.t = 2;
  // crypto_pwhash works with a single lane, so the two libraries can be compared at p = 1 alone.
  k.p = 1;
  const std::string salt(16, 's');
  auto ours = tv::password_kek_derive_now("correct horse", salt, k);
  ASSERT_TRUE(ours);
  unsigned char theirs[32];
  // 13 is the length of the password. The salt goes in without a length, as libsodium reads
  // exactly 16 bytes there. k.m counts KiB and libsodium wants bytes, hence 1024 * 1024.
  ASSERT_EQ(crypto_pwhash(theirs, sizeof theirs, "correct horse", 13, reinterpret_cast<const unsigned char*>(salt.data()),
                          k.t, static_cast<std::size_t>(k.m) * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(ours->view(), std::string_view(reinterpret_cast<char*>(theirs), 32));
}

TEST(VaultKdf, ParametersOutsideTheAcceptedSetAreRefusedBeforeAnyWork) {
  struct Case {
    const char* alg;
    std::uint32_t v, m, t, p;
    bool ok;
  };
  // The second accepted row sits on the upper limits: 1048576 KiB, 16 passes, 8 lanes. The refused
  // rows step outside one rule each. Memory must also be at least 8 KiB per lane, so 16 fails with
  // four lanes (32 needed) and 7 fails with one.
  const Case cases[] = {
      {"argon2id", 19, 65536, 3, 1, true},      {"argon2id", 19, 1048576, 16, 8, true},
      {"argon2i", 19, 65536, 3, 1, false},      {"argon2id", 16, 65536, 3, 1, false},
      {"argon2id", 19, 1048577, 3, 1, false},   {"argon2id", 19, 16, 3, 4, false},
      {"argon2id", 19, 7, 1, 1, false},         {"argon2id", 19, 65536, 0, 1, false},
      {"argon2id", 19, 65536, 17, 1, false},    {"argon2id", 19, 65536, 3, 0, false},
      {"argon2id", 19, 65536, 3, 9, false},
  };
  for (const auto& c : cases) {
    // The braces fill the fields by position, so this relies on KdfParams declaring alg, v, m, t
    // and p in that order.
    tv::KdfParams k{c.alg, c.v, c.m, c.t, c.p};
    auto r = tv::kdf_params_check(k);
    EXPECT_EQ(bool(r), c.ok) << c.alg << " v" << c.v << " m" << c.m << " t" << c.t << " p" << c.p;
    if (!c.ok) {
      // Refused before Argon2 runs: a 1 GiB request would otherwise take seconds.
      auto d = tv::password_kek_derive_now("password", "saltsalt", k);
      ASSERT_FALSE(d);
      EXPECT_EQ(tv::error_display(d.error()), "unsupported key derivation parameters");
    }
  }
  // Seven bytes is one below Argon2's shortest salt. The default parameters are used so that the
  // salt is the one thing to refuse.
  auto short_salt = tv::password_kek_derive_now("password", "1234567", tv::kdf_params_default());
  ASSERT_FALSE(short_salt);
  EXPECT_EQ(short_salt.error().code, tv::ErrorCode::Crypto);
}
