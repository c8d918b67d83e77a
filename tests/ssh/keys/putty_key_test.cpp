// PuTTY key files made by puttygen, read whole: the key comes out as an OpenSSH container that
// ssh-keygen reads back to the very public key puttygen reports; a wrong passphrase, a damaged
// file and Argon2 settings beyond the limits are told apart.

#include <gtest/gtest.h>

#include "ssh/keys/key_fixtures.hpp"
#include "ssh/keys/putty_key.hpp"
#include "support/sandbox.hpp"

namespace tvtest {
namespace {

using tv::keys::PuttyKeyRead;
using O = tv::keys::PuttyKeyRead::Outcome;

class PuttyKey : public Sandbox {};

TEST_F(PuttyKey, EveryKindAndVersionOpensAndReadsAsOpenSshReadsIt) {
  struct Case {
    const char* type;
    int bits;
    int version;
    const char* passphrase;
    const char* params;
  };
  const std::vector<Case> cases = {
      {"ed25519", 0, 3, "", ""},
      {"ed25519", 0, 2, "", ""},
      {"ed25519", 0, 3, "pw one", "passes=2"},
      {"ed25519", 0, 2, "pw one", ""},
      {"ecdsa", 256, 3, "pw two", "passes=2"},
      {"ecdsa", 384, 2, "", ""},
      {"ecdsa", 521, 2, "pw two", ""},
      {"rsa", 2048, 3, "pw three", "passes=2"},
      {"rsa", 2048, 2, "pw three", ""},
      // Every Argon2 flavour, several lanes, another memory size.
      {"ed25519", 0, 3, "pw four", "kdf=argon2i,passes=2"},
      {"ed25519", 0, 3, "pw four", "kdf=argon2d,passes=3,parallelism=3,memory=2048"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = std::string(c.type) + " v" + std::to_string(c.version) + " " +
                              (*c.passphrase ? "encrypted" : "plain") + " " + c.params;
    SCOPED_TRACE(label);
    const fs::path ppk = home / ("k" + std::to_string(n++) + ".ppk");
    ASSERT_TRUE(puttygen(ppk, c.type, c.version, c.passphrase, "the comment", c.params, c.bits));
    const std::string text = read_text(ppk);
    const std::string expected = puttygen_public(ppk, c.passphrase);
    ASSERT_FALSE(expected.empty());

    PuttyKeyRead bare = tv::keys::putty_key_read(text, std::nullopt);
    if (*c.passphrase) {
      EXPECT_EQ(bare.outcome, O::NeedsPassphrase);
      EXPECT_EQ(tv::keys::putty_key_read(text, std::string_view("not it")).outcome, O::WrongPassphrase);
      EXPECT_EQ(tv::keys::putty_key_read(text, std::string_view("")).outcome, O::WrongPassphrase);
    } else {
      EXPECT_EQ(bare.outcome, O::Decoded) << bare.reason;
    }
    PuttyKeyRead read = tv::keys::putty_key_read(text, std::string_view(c.passphrase));
    ASSERT_EQ(read.outcome, O::Decoded) << read.reason;
    EXPECT_EQ(read.key.comment, "the comment");

    auto container = tv::keys::openssh_key_encode(read.key, "");
    ASSERT_TRUE(container);
    const fs::path converted = home / ("converted" + std::to_string(n));
    write_text(converted, std::string(container->view()));
    fs::permissions(converted, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(keygen_public(converted), expected);
  }
}

TEST_F(PuttyKey, DamageAndUnsupportedSettingsAreNamed) {
  const fs::path plain = home / "plain.ppk";
  const fs::path locked = home / "locked.ppk";
  ASSERT_TRUE(puttygen(plain, "ed25519", 3, "", "c"));
  ASSERT_TRUE(puttygen(locked, "ed25519", 3, "pw", "c", "passes=1"));
  const std::string p = read_text(plain);
  const std::string l = read_text(locked);
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  auto line_of = [](const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    return text.substr(at, text.find('\n', at) - at);
  };
  struct Case {
    std::string text;
    std::optional<std::string_view> passphrase;
    std::string reason;  // a part of it
  };
  const std::vector<Case> cases = {
      {replaced(p, "Comment: c", "Comment: d"), std::nullopt, "its MAC does not match"},
      {replaced(p, "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-1"), std::nullopt, "version"},
      {replaced(l, "Encryption: aes256-cbc", "Encryption: aes128-cbc"), "pw", "encryption aes128-cbc"},
      {replaced(l, "Key-Derivation: Argon2id", "Key-Derivation: scrypt"), "pw", "key derivation scrypt"},
      {replaced(l, line_of(l, "Argon2-Memory"), "Argon2-Memory: 4194304"), "pw", "Argon2 parameters"},
      {replaced(l, line_of(l, "Argon2-Passes"), "Argon2-Passes: 100000"), "pw", "Argon2 parameters"},
      {replaced(l, "Private-Lines: 1", "Private-Lines: 7"), "pw", "damaged"},
  };
  for (const auto& c : cases) {
    const PuttyKeyRead r = tv::keys::putty_key_read(c.text, c.passphrase);
    EXPECT_EQ(r.outcome, O::Unusable) << c.reason;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
}

}  // namespace
}  // namespace tvtest
