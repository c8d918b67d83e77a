#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "ssh/keys/key_fixtures.hpp"
#include "ssh/keys/wire.hpp"
#include "ssh/keys/list.hpp"
#include "ssh/openssh_tools.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using tv::Json;
using tvtest::read_text;
using tvtest::write_text;

namespace {

TEST(KeyFileFormat, FirstLineDecides) {
  using F = tv::SshKeyFormat;
  struct Case {
    const char* text;
    std::optional<F> want;
  };
  const std::vector<Case> cases = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n", F::Openssh},
      {"\n  \t-----BEGIN OPENSSH PRIVATE KEY-----  \r\nAAAA", F::Openssh},
      {"-----BEGIN RSA PRIVATE KEY-----\n", F::Pem},
      {"-----BEGIN EC PRIVATE KEY-----\n", F::Pem},
      {"-----BEGIN PRIVATE KEY-----\n", F::Pem},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\n", F::Pem},
      {"PuTTY-User-Key-File-3: ssh-ed25519\n", F::Putty},
      {"  \nPuTTY-User-Key-File-2: ssh-rsa\n", F::Putty},
      {"-----BEGIN PUBLIC KEY-----\n", std::nullopt},
      {"-----BEGIN OPENSSH PRIVATE KEY----\n", std::nullopt},
      {"-----BEGIN  RSA PRIVATE KEY-----\n", std::nullopt},
      {"-----BEGIN RSAPRIVATE KEY-----\n", std::nullopt},
      {"-----BEGINPRIVATE KEY-----\n", std::nullopt},
      {"x -----BEGIN OPENSSH PRIVATE KEY-----\n", std::nullopt},
      {"ssh-ed25519 AAAA comment\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::key_file_format(c.text), c.want) << c.text;
}

std::string wire_string(const std::string& s) {
  std::string out = {static_cast<char>(s.size() >> 24), static_cast<char>(s.size() >> 16),
                     static_cast<char>(s.size() >> 8), static_cast<char>(s.size())};
  return out + s;
}

TEST(KeyInfoFill, LabelsAndSizesByAlgorithm) {
  const std::string k32(32, 'k');
  struct Case {
    std::string blob;
    Json kind;
    Json bits;
  };
  const std::vector<Case> cases = {
      {wire_string("ssh-ed25519") + wire_string(k32), "Ed25519", 256},
      {wire_string("sk-ssh-ed25519@openssh.com") + wire_string(k32) + wire_string("ssh:"), "Ed25519-SK", 256},
      {wire_string("sk-ecdsa-sha2-nistp256@openssh.com") + wire_string("nistp256") + wire_string("Q") +
           wire_string("ssh:"),
       "ECDSA-SK", 256},
      {wire_string("ecdsa-sha2-nistp521") + wire_string("nistp521") + wire_string("Q"), "ECDSA", 521},
      {wire_string("ssh-dss") + wire_string("p") + wire_string("q") + wire_string("g") + wire_string("y"), "DSA",
       1024},
      // A 1023-bit modulus: the top byte 0x7f after the sign byte.
      {wire_string("ssh-rsa") + wire_string("\x01\x00\x01") + wire_string(std::string("\x00\x7f", 2) + std::string(127, 'n')),
       "RSA", 1023},
      {wire_string("ssh-xmss@openssh.com") + wire_string("anything"), "ssh-xmss@openssh.com", nullptr},
  };
  for (const auto& c : cases) {
    const std::string algorithm = c.blob.substr(4, static_cast<unsigned char>(c.blob[3]));
    auto line = std::string(algorithm) + " " + tv::keys::base64_encode(c.blob) + " with  two spaces";
    auto key = tv::keys::public_key_line_parse(line);
    ASSERT_TRUE(key) << algorithm;
    tv::SshKeyInfo info;
    tv::key_info_fill(info, *key);
    const Json j = tv::ssh_key_info_json(info);
    EXPECT_EQ(j["kind"], c.kind) << algorithm;
    EXPECT_EQ(j["bits"], c.bits) << algorithm;
    EXPECT_EQ(j["fingerprint"], tv::keys::public_key_fingerprint(c.blob));
    EXPECT_EQ(info.comment, "with  two spaces");
    EXPECT_EQ(info.public_key, line);
  }
  const std::string ed = tv::keys::base64_encode(cases[0].blob);
  for (const std::string& bad : {"ssh-rsa " + ed, "ssh-ed25519  " + ed, "ssh-ed25519 " + ed + "\nmore",
                                "ssh-ed25519 " + ed.substr(0, ed.size() - 4), std::string("ssh-ed25519"),
                                std::string("ssh-ed25519 !!!!")}) {
    EXPECT_FALSE(tv::keys::public_key_line_parse(bad)) << bad;
  }
}

class SshKeysList : public tvtest::Sandbox {
 protected:
  fs::path ssh() const { return home / ".ssh"; }
  void SetUp() override {
    Sandbox::SetUp();
    fs::create_directories(ssh());
  }
  Json list() {
    auto a = call("ssh_keys_list");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  static Json key(const Json& listing, const std::string& name) {
    for (const auto& k : listing["keys"]) {
      if (k["name"] == name) return k;
    }
    ADD_FAILURE() << "no key " << name << " in " << listing.dump();
    return Json::object();
  }
  static std::vector<std::string> names(const Json& listing) {
    std::vector<std::string> out;
    for (const auto& k : listing["keys"]) out.push_back(k["name"]);
    return out;
  }
  static std::string first_line(const fs::path& p) {
    std::string t = read_text(p);
    return t.substr(0, t.find('\n'));
  }
};

TEST_F(SshKeysList, PairLonePublicAndPrivateOnly) {
  ASSERT_TRUE(tvtest::keygen(ssh() / "id_ed25519", "ed25519", "", "ann@laptop"));
  ASSERT_TRUE(tvtest::keygen(ssh() / "locked", "ed25519", "secret phrase", "hidden comment"));
  fs::remove(ssh() / "locked.pub");
  ASSERT_TRUE(tvtest::keygen(ssh() / "plain", "ecdsa", "", "plain comment"));
  fs::remove(ssh() / "plain.pub");
  ASSERT_TRUE(tvtest::keygen(ssh() / "backup_src", "rsa", "", "", "", 2048));
  fs::rename(ssh() / "backup_src.pub", ssh() / "backup.pub");
  fs::remove(ssh() / "backup_src");

  const Json l = list();
  EXPECT_EQ(names(l), (std::vector<std::string>{"backup", "id_ed25519", "locked", "plain"}));

  const Json pair = key(l, "id_ed25519");
  EXPECT_EQ(pair, Json::parse(R"({"name":"id_ed25519","privatePath":")" + (ssh() / "id_ed25519").string() +
                              R"(","publicPath":")" + (ssh() / "id_ed25519.pub").string() +
                              R"(","kind":"Ed25519","algorithm":"ssh-ed25519","bits":256,"fingerprint":")" +
                              tvtest::keygen_fingerprint(ssh() / "id_ed25519.pub") + R"(","comment":"ann@laptop",)" +
                              R"("publicKey":")" + first_line(ssh() / "id_ed25519.pub") +
                              R"(","encrypted":false,"format":"openssh","modified":)" +
                              std::to_string(*tv::file_modified_ms(ssh() / "id_ed25519")) + R"(,"usedBy":[]})"));

  // Type fields from the private file; an encrypted key's comment is not readable.
  const Json locked = key(l, "locked");
  EXPECT_EQ(locked["encrypted"], true);
  EXPECT_EQ(locked["publicPath"], nullptr);
  EXPECT_EQ(locked["kind"], "Ed25519");
  EXPECT_EQ(locked["comment"], nullptr);
  EXPECT_EQ(locked["fingerprint"], tvtest::keygen_fingerprint(ssh() / "locked"));
  const Json plain = key(l, "plain");
  EXPECT_EQ(plain["encrypted"], false);
  EXPECT_EQ(plain["kind"], "ECDSA");
  EXPECT_EQ(plain["bits"], 256);
  EXPECT_EQ(plain["comment"], "plain comment");
  EXPECT_EQ(plain["publicKey"], tvtest::keygen_public(ssh() / "plain"));

  const Json lone = key(l, "backup");
  EXPECT_EQ(lone["privatePath"], nullptr);
  EXPECT_EQ(lone["format"], nullptr);
  EXPECT_EQ(lone["encrypted"], nullptr);
  EXPECT_EQ(lone["kind"], "RSA");
  EXPECT_EQ(lone["bits"], 2048);
  EXPECT_EQ(lone["comment"], nullptr);
  EXPECT_EQ(lone["usedBy"], Json::array());
}

TEST_F(SshKeysList, PemAndPuttyFiles) {
  ASSERT_TRUE(tvtest::keygen(ssh() / "pem_ec", "ecdsa", "", "", "PEM"));
  ASSERT_TRUE(tvtest::keygen(ssh() / "pem_rsa_locked", "rsa", "secret phrase", "", "PEM", 1024));
  ASSERT_TRUE(tvtest::keygen(ssh() / "pkcs8", "ecdsa", "", "", "PKCS8", 384));
  ASSERT_TRUE(tvtest::puttygen(ssh() / "putty3", "ed25519", 3, "", "putty three"));
  ASSERT_TRUE(tvtest::puttygen(ssh() / "putty2", "rsa", 2, "", "putty two"));
  ASSERT_TRUE(tvtest::puttygen(ssh() / "putty_locked", "ecdsa", 3, "secret", "locked"));
  for (const char* n : {"pem_ec.pub", "pem_rsa_locked.pub", "pkcs8.pub"}) fs::remove(ssh() / n);
  // A damaged PuTTY file (its MAC no longer matches) is recognised but does not decode.
  std::string damaged = read_text(ssh() / "putty3");
  damaged.replace(damaged.find("Comment: putty three"), 20, "Comment: putty thref");
  write_text(ssh() / "putty_damaged", damaged);

  const Json l = list();
  struct Want {
    const char* name;
    const char* format;
    Json encrypted;
    Json kind;
    Json bits;
    Json comment;
  };
  const std::vector<Want> wants = {
      {"pem_ec", "pem", false, "ECDSA", 256, nullptr},
      {"pem_rsa_locked", "pem", true, nullptr, nullptr, nullptr},
      {"pkcs8", "pem", false, "ECDSA", 384, nullptr},
      {"putty2", "putty", false, "RSA", 2048, "putty two"},
      {"putty3", "putty", false, "Ed25519", 256, "putty three"},
      {"putty_damaged", "putty", nullptr, nullptr, nullptr, nullptr},
      {"putty_locked", "putty", true, nullptr, nullptr, nullptr},
  };
  EXPECT_EQ(l["keys"].size(), wants.size()) << l.dump(1);
  for (const auto& w : wants) {
    const Json k = key(l, w.name);
    EXPECT_EQ(k["format"], w.format) << w.name;
    EXPECT_EQ(k["encrypted"], w.encrypted) << w.name;
    EXPECT_EQ(k["kind"], w.kind) << w.name;
    EXPECT_EQ(k["bits"], w.bits) << w.name;
    EXPECT_EQ(k["comment"], w.comment) << w.name;
  }
  EXPECT_EQ(key(l, "pem_ec")["fingerprint"], tvtest::keygen_fingerprint(ssh() / "pem_ec"));
  EXPECT_EQ(key(l, "pkcs8")["publicKey"], tvtest::keygen_public(ssh() / "pkcs8"));
  // puttygen -L prints the OpenSSH public line of a PPK.
  const auto ppk = tvtest::run_tool({"puttygen", "-L", (ssh() / "putty2").string()});
  ASSERT_EQ(ppk.status, 0);
  EXPECT_EQ(key(l, "putty2")["publicKey"], ppk.out.substr(0, ppk.out.find('\n')));
}

TEST_F(SshKeysList, ReservedHiddenAndNonKeyFilesAreLeftOut) {
  ASSERT_TRUE(tvtest::keygen(ssh() / "src", "ed25519"));
  const std::string text = read_text(ssh() / "src");
  for (const char* n : {"config", "known_hosts", "known_hosts.old", "authorized_keys", "authorized_keys2",
                        "environment", "rc", ".hidden", "Config"}) {
    write_text(ssh() / n, text);
  }
  write_text(ssh() / "notes.txt", "not a key\n" + text);
  write_text(ssh() / ".pub", "ssh-ed25519 AAAA\n");
  fs::create_directories(ssh() / "dir.pub");
  write_text(ssh() / "binary", "-----BEGIN OPENSSH PRIVATE KEY-----\n\xff\xfe\n");
  fs::create_symlink(ssh() / "src", ssh() / "linked");
  // "binary" is not UTF-8 text, so it is no key file at all.
  EXPECT_EQ(names(list()), (std::vector<std::string>{"Config", "linked", "src"}));
}

TEST_F(SshKeysList, SizeLimitAndOrderOfNames) {
  ASSERT_TRUE(tvtest::keygen(ssh() / "src", "ed25519"));
  std::string text = read_text(ssh() / "src");
  write_text(ssh() / "big", text + std::string(65536 - text.size(), '\n'));
  write_text(ssh() / "bigger", text + std::string(65537 - text.size(), '\n'));
  fs::rename(ssh() / "src", ssh() / "Key");
  fs::rename(ssh() / "src.pub", ssh() / "Key.pub");
  ASSERT_TRUE(tvtest::keygen(ssh() / "key", "ed25519"));
  write_text(ssh() / "a.pub", read_text(ssh() / "key.pub"));
  const Json l = list();
  EXPECT_EQ(names(l), (std::vector<std::string>{"a", "big", "Key", "key"}));
  EXPECT_EQ(key(l, "big")["encrypted"], false);
  EXPECT_NE(key(l, "Key")["fingerprint"], key(l, "key")["fingerprint"]);
}

TEST_F(SshKeysList, UsedByFollowsIdentityFilesInConfigOrder) {
  ASSERT_TRUE(tvtest::keygen(ssh() / "id_work", "ed25519"));
  ASSERT_TRUE(tvtest::keygen(ssh() / "other", "ed25519"));
  write_text(ssh() / "config",
             "Host zeta\n  IdentityFile ~/.ssh/id_work\n"
             "Host alpha\n  IdentityFile " + (ssh() / "sub/../id_work").string() + "\n"
             "Host beta\n  IdentityFile ~/.ssh/other\n"
             "Host gamma\n  IdentityFile ~/.ssh/missing\n");
  fs::create_directories(ssh() / "sub");
  const Json l = list();
  EXPECT_EQ(key(l, "id_work")["usedBy"], Json::array({"zeta", "alpha"}));
  EXPECT_EQ(key(l, "other")["usedBy"], Json::array({"beta"}));
}

TEST_F(SshKeysList, DefaultCommentAndMissingFolder) {
  fs::remove_all(ssh());
  const char* saved[3] = {std::getenv("COMPUTERNAME"), std::getenv("HOSTNAME"), std::getenv("USERNAME")};
  const std::string copies[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  ::unsetenv("COMPUTERNAME");
  ::setenv("HOSTNAME", "Build-PC", 1);
  ::setenv("USERNAME", "ann", 1);
  Json l = list();
  EXPECT_EQ(l["dir"], (home / ".ssh").string());
  EXPECT_EQ(l["keys"], Json::array());
  EXPECT_EQ(l["defaultComment"], "ann@build-pc");
  ::setenv("HOSTNAME", "", 1);  // set but empty: counts as set, gives no host
  EXPECT_EQ(list()["defaultComment"], "ann");
  ::setenv("COMPUTERNAME", "WIN", 1);
  EXPECT_EQ(list()["defaultComment"], "ann@win");
  const char* vars[3] = {"COMPUTERNAME", "HOSTNAME", "USERNAME"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) ::setenv(vars[i], copies[i].c_str(), 1); else ::unsetenv(vars[i]);
  }
}

TEST(KeyPathListed, CanonicalOrTextual) {
  char tmpl[] = "/tmp/tessivar-keypath-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  write_text(dir / "k", "x");
  fs::create_symlink(dir / "k", dir / "link");
  EXPECT_TRUE(tv::key_path_listed(dir / "k", {(dir / "link").string()}));
  EXPECT_TRUE(tv::key_path_listed(dir / "k", {"relative/nowhere", (dir / "./k").string()}));
  EXPECT_FALSE(tv::key_path_listed(dir / "k", {(dir / "other").string()}));
  EXPECT_TRUE(tv::key_path_listed("C:/keys/a", {"C:\\keys\\a"}));
  fs::remove_all(dir);
}

}  // namespace
