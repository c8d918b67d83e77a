// Identity files of every format sign in to the real sshd: PuTTY keys (both versions, every kind,
// with and without a passphrase) are offered like OpenSSH ones, and a file that cannot be used is
// named in the connect's error instead of vanishing into a bare authentication failure.

#include "ssh/keys/key_fixtures.hpp"
#include "ssh/ssh_fixture.hpp"

namespace tvtest {
namespace {

using tv::Json;

TEST_F(SshTest, PuttyKeysSignIn) {
  // One key file to generate; bits matters for RSA only and is 0 for the other types.
  struct Case {
    const char* type;
    int bits;
    int version;
    bool encrypted;
  };
  std::vector<Case> cases;
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    for (int version : {2, 3}) {
      // Three types, two format versions, with and without a passphrase, give 12 cases.
      for (bool encrypted : {false, true}) cases.push_back({type, std::string(type) == "rsa" ? 2048 : 0, version, encrypted});
    }
  }
  trust(peers->main);
  for (const auto& c : cases) {
    // The name serves as file name, key comment and alias, for example id_rsa_v3_enc, so that each
    // case connects anew and a failure names its key.
    const std::string name = std::string("id_") + c.type + "_v" + std::to_string(c.version) + (c.encrypted ? "_enc" : "");
    SCOPED_TRACE(name);
    const fs::path ppk = home / ".ssh" / (name + ".ppk");
    const std::string passphrase = c.encrypted ? peers->passphrase : "";
    ASSERT_TRUE(puttygen(ppk, c.type, c.version, passphrase, name, "", c.bits));
    write_text(ppk.string() + ".pub", puttygen_public(ppk, passphrase) + "\n");
    // The server must accept the key before the connect, or a correctly read file would still fail
    // to sign in.
    authorize(ppk.string() + ".pub");
    host(name, peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/" + name + ".ppk");

    RecordingChannel ev;
    auto f = connect(name, ev);
    if (c.encrypted) {
      Json p = event(ev, 2);
      ASSERT_EQ(p["type"], "passphrase") << p;
      EXPECT_EQ(p["keyPath"], ppk.string());
      EXPECT_EQ(p["retry"], false);
      // A wrong passphrase first shows that the file is asked about again, with retry set, instead
      // of being dropped after one failure.
      EXPECT_TRUE(answer(p, {{"values", {"not it"}}}));
      Json again = event(ev, 3);
      ASSERT_EQ(again["type"], "passphrase") << again;
      EXPECT_EQ(again["retry"], true);
      EXPECT_TRUE(answer(again, {{"values", {passphrase}}}));
    }
    Json r = result(f);
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_EQ(ev.messages().back()["stage"], "connected");
    // Apart from passphrase prompts only stages may appear. A password prompt here would mean that
    // the key was not what signed in.
    for (const auto& m : ev.messages()) {
      if (m["type"] != "passphrase") {
        EXPECT_EQ(m["type"], "stage") << m;
      }
    }
    call("ssh_disconnect", {{"sessionId", r["ok"]["sessionId"]}});
  }
}

TEST_F(SshTest, KeyFilesThatCannotBeUsedAreNamedInTheFailure) {
  if (!peers->root) GTEST_SKIP() << "needs the publickey-only test user";
  trust(peers->main);
  const fs::path damaged = home / ".ssh/damaged.ppk";
  ASSERT_TRUE(puttygen(damaged, "ed25519", 3, "", "damaged"));
  std::string text = read_text(damaged);
  // Both texts are 16 characters long, so the file keeps its layout. The MAC covers the comment,
  // so one changed letter is enough to break it.
  text.replace(text.find("Comment: damaged"), 16, "Comment: dAmaged");
  write_text(damaged, text);
  const fs::path locked = home / ".ssh/locked.ppk";
  // A single pass keeps the key derivation quick, as it has to run again for each wrong
  // passphrase.
  ASSERT_TRUE(puttygen(locked, "ed25519", 3, "pw", "locked", "passes=1"));
  write_text(home / ".ssh/notakey", "just text\n");
  host("bad", peers->main.port, peers->pk_user,
       "IdentityFile ~/.ssh/damaged.ppk\nIdentityFile ~/.ssh/locked.ppk\nIdentityFile ~/.ssh/notakey\n"
       "IdentityFile ~/.ssh/missing");
  RecordingChannel ev;
  auto f = connect("bad", ev);
  // The three prompts, events 2 to 4, all come from locked.ppk. The damaged key has no passphrase,
  // and the text file is rejected without a question.
  for (std::size_t i = 0; i < 3; ++i) {
    Json p = event(ev, 2 + i);
    ASSERT_EQ(p["type"], "passphrase") << p;
    EXPECT_TRUE(answer(p, {{"values", {"wrong"}}}));
  }
  Json r = result(f);
  ASSERT_EQ(kind(r), "authFailed") << r;
  // The files are listed in the order of the configuration, each with its own reason. The fourth
  // one does not exist and is left out, so the exact comparison also checks that a missing file is
  // not reported.
  EXPECT_EQ(r["err"]["message"], "authentication failed for " + peers->pk_user + "@127.0.0.1; key files not used: " +
                                     damaged.string() + ": the PuTTY key file is damaged (its MAC does not match); " +
                                     locked.string() + ": the passphrase was wrong 3 times; " +
                                     (home / ".ssh/notakey").string() + ": not a private key file");
}

}  // namespace
}  // namespace tvtest
