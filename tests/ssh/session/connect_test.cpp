// ssh_connect against real sshd: host keys, every authentication method with its limits,
// deadlines, and what happens when the page or the server goes away mid-way.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssh/session/prompts.hpp"
#include "ssh/ssh_fixture.hpp"

namespace tvtest {
namespace {

using tv::Json;

// The events have fixed positions: connecting is 0, the host key question is 1, authenticating is
// 2 and connected is 3. A test that starts with the key already trusted has no question at 1, so
// its first credential prompt is event 2.
TEST_F(SshTest, NewHostKeyIsAskedAcceptedAppendedAndThenKnown) {
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  RecordingChannel ev;
  auto f = connect("pk", ev);
  EXPECT_EQ(event(ev, 0), (Json{{"type", "stage"}, {"stage", "connecting"}}));
  Json hk = event(ev, 1);
  ASSERT_EQ(hk["type"], "hostKey");
  EXPECT_EQ(hk["promptId"], 0);
  EXPECT_EQ(hk["host"], "127.0.0.1");
  EXPECT_EQ(hk["port"], peers->main.port);
  EXPECT_EQ(hk["algorithm"], "ssh-ed25519");
  // ssh-keygen prints size, fingerprint and comment separated by spaces. Adding the space to the
  // searched text makes the whole fingerprint match, not just the beginning of a longer one.
  auto fp = tvpeers::run({"ssh-keygen", "-lf", (peers->dir / "host_main.pub").string()}).out;
  EXPECT_NE(fp.find(hk["fingerprint"].get<std::string>() + " "), std::string::npos) << fp;
  // The page's order of keys: type first, then promptId.
  EXPECT_EQ(tv::json_compact(hk).rfind("{\"type\":\"hostKey\",\"promptId\":0,", 0), 0u);
  EXPECT_TRUE(answer(hk, {{"accept", true}}));
  EXPECT_FALSE(answer(hk, {{"accept", true}})) << "a second answer finds no prompt";
  Json r = result(f);
  EXPECT_EQ(r, (Json{{"ok", {{"sessionId", 0}, {"created", true}}}}));
  EXPECT_EQ(ev.messages().size(), 4u);
  EXPECT_EQ(ev.messages()[2]["stage"], "authenticating");
  EXPECT_EQ(ev.messages()[3]["stage"], "connected");

  const fs::path own = data / "known_hosts";
  // The record is appended with a newline before it as well as after it, even when the file is
  // new, so the exact content is an empty line followed by the record.
  EXPECT_EQ(read_text(own), "\n" + peers->known_line(peers->main) + "\n");
  EXPECT_EQ(file_mode(own), 0600u);

  // The same alias again: the open session, no events.
  RecordingChannel ev2;
  auto f2 = connect("pk", ev2);
  EXPECT_EQ(result(f2), (Json{{"ok", {{"sessionId", 0}, {"created", false}}}}));
  EXPECT_TRUE(ev2.messages().empty());

  // Another alias of the same host: known now, nothing asked.
  host("pk2", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  RecordingChannel ev3;
  auto f3 = connect("pk2", ev3);
  // Sessions belong to the alias, not to the address: pk2 has the same host, port and user as pk,
  // yet it gets its own session with the next id.
  EXPECT_EQ(result(f3), (Json{{"ok", {{"sessionId", 1}, {"created", true}}}}));
  for (const auto& m : ev3.messages()) EXPECT_EQ(m["type"], "stage");
}

TEST_F(SshTest, RefusedHostKeyCancelsAndWritesNothing) {
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  RecordingChannel ev;
  auto f = connect("pk", ev);
  Json hk = event(ev, 1);
  EXPECT_TRUE(answer(hk, {{"accept", false}}));
  EXPECT_EQ(kind(result(f)), "cancelled");
  // The record may be written only once the answer has accepted the key, so a refusal must not
  // leave even an empty file behind.
  EXPECT_FALSE(fs::exists(data / "known_hosts"));
}

TEST_F(SshTest, ChangedHostKeyFailsNamingTheRecord) {
  // No answer is given anywhere in this test, so a changed key has to end the connect by itself
  // instead of turning into a question that could be accepted.
  host("other", peers->other.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  // The user's file has two comment lines and then main's key under other's name.
  write_text(home / ".ssh/known_hosts", "# one\n# two\n[127.0.0.1]:" + std::to_string(peers->other.port) + " " +
                                            peers->main.host_key + "\n");
  RecordingChannel ev;
  auto f = connect("other", ev);
  Json r = result(f);
  ASSERT_EQ(kind(r), "hostKeyChanged") << r;
  EXPECT_EQ(r["err"]["knownHosts"], (home / ".ssh/known_hosts").string());
  // Cuts the second field out of the ssh-keygen line. For "256 SHA256:abc x" the spaces are at 3
  // and 14, so it takes 14 - 3 - 1 = 10 characters from position 4, which is "SHA256:abc".
  auto fp = [&](const char* key) {
    auto out = tvpeers::run({"ssh-keygen", "-lf", (peers->dir / key).string() + ".pub"}).out;
    return out.substr(out.find(' ') + 1, out.find(' ', out.find(' ') + 1) - out.find(' ') - 1);
  };
  // Expected is the fingerprint of the recorded key and actual is that of the key the server
  // presented; swapping them would mislead the user about which one is new.
  EXPECT_EQ(r["err"]["expected"], fp("host_main"));
  EXPECT_EQ(r["err"]["actual"], fp("host_other"));
  EXPECT_EQ(r["err"]["line"], 3) << "the file's own line number";
  EXPECT_EQ(ev.messages().size(), 1u) << "nothing after connecting";
}

// The server's key on any line of its algorithm makes the host known, before or after a line
// with another key, in the program's own file and in the user's; OpenSSH reads the user's file
// the same way.
TEST_F(SshTest, HostKnownByAnyOfItsRecordedKeys) {
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  const std::string name = "[127.0.0.1]:" + std::to_string(peers->main.port);
  const std::string match = peers->known_line(peers->main);
  const std::string differ = name + " " + peers->other.host_key;
  // Four rounds: each of the two files, with the matching line either first or second. A lookup
  // that stopped at the first line for the host would fail the rounds where the other key comes
  // first.
  for (const bool own_file : {true, false}) {
    for (const bool match_first : {true, false}) {
      SCOPED_TRACE(std::string(own_file ? "own file, " : "user file, ") + (match_first ? "match first" : "match second"));
      const fs::path file = own_file ? data / "known_hosts" : home / ".ssh/known_hosts";
      // Both files go, whichever one this round writes. A record left from the round before could
      // otherwise make the host known and hide a failure.
      fs::remove(data / "known_hosts");
      fs::remove(home / ".ssh/known_hosts");
      write_text(file, match_first ? match + "\n" + differ + "\n" : differ + "\n" + match + "\n");
      RecordingChannel ev;
      auto f = connect("pk", ev);
      Json r = result(f);
      ASSERT_TRUE(r.contains("ok")) << r;
      for (const auto& m : ev.messages()) EXPECT_EQ(m["type"], "stage") << m;
      // Without this the next round would get the open session of the same alias back at once, and
      // known_hosts would not be consulted at all.
      call("ssh_disconnect", {{"sessionId", r["ok"]["sessionId"]}});
      // The comparison with OpenSSH is made only for the user's file.
      if (own_file) continue;
      // Strict checking makes ssh refuse an unknown or changed key, and batch mode keeps it from
      // waiting for input. With the user's configuration and the global file switched off, exit
      // code 0 can only come from the file under test.
      const auto openssh = tvpeers::run({"ssh", "-F", "/dev/null", "-i", (home / ".ssh/id_plain").string(), "-p",
                                         std::to_string(peers->main.port), "-o", "BatchMode=yes", "-o",
                                         "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + file.string(),
                                         "-o", "GlobalKnownHostsFile=/dev/null", peers->pk_user + "@127.0.0.1",
                                         "echo", "in"});
      EXPECT_EQ(openssh.code, 0) << openssh.out;
    }
  }
  // Only another key of the algorithm: a change, naming the first such line.
  fs::remove(data / "known_hosts");
  write_text(home / ".ssh/known_hosts", differ + "\n" + differ + "\n");
  RecordingChannel ev;
  auto f = connect("pk", ev);
  Json r = result(f);
  ASSERT_EQ(kind(r), "hostKeyChanged") << r;
  EXPECT_EQ(r["err"]["line"], 1);
}

TEST_F(SshTest, RevokedHostKeyIsRefused) {
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  // The pattern * covers every host name, and the key is the one the server really presents, so
  // the marker alone decides the outcome.
  write_text(home / ".ssh/known_hosts", "@revoked * " + peers->main.host_key + "\n");
  RecordingChannel ev;
  auto f = connect("pk", ev);
  Json r = result(f);
  // A revoked key has its own failure and is neither a changed key nor a question. The test gives
  // no answer, so a prompt here would leave the connect waiting.
  EXPECT_EQ(kind(r), "ssh") << r;
  EXPECT_NE(r["err"]["message"].get<std::string>().find("known_hosts"), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(data / "known_hosts"));
}

TEST_F(SshTest, ProxyHostsAreRefusedBeforeAnyEvent) {
  host("jump", peers->main.port, peers->pk_user, "ProxyJump bastion");
  host("cmd", peers->main.port, peers->pk_user, "ProxyCommand nc %h %p");
  for (const auto& [alias, text] : std::vector<std::pair<std::string, std::string>>{
           {"jump", "ProxyJump (bastion), see DSK-009 is not supported yet"},
           {"cmd", "ProxyCommand is not supported yet"}}) {
    RecordingChannel ev;
    auto f = connect(alias, ev);
    Json r = result(f);
    EXPECT_EQ(kind(r), "notSupported");
    EXPECT_EQ(r["err"]["message"], text);
    // Not even the connecting stage is reported, because the proxy setting is checked before the
    // connect starts its work.
    EXPECT_TRUE(ev.messages().empty());
  }
}

TEST_F(SshTest, PasswordRetriesThenFailsAfterThree) {
  if (!peers->root) GTEST_SKIP() << "password users are created only when the suite runs as root";
  host("pw", peers->main.port, peers->pw_user);
  // With the server's key recorded beforehand there is no host key question, and the prompts below
  // start at event 2.
  trust(peers->main);
  RecordingChannel ev;
  auto f = connect("pw", ev);
  // The three prompts are events 2, 3 and 4, with retry false, true and true. After the third
  // wrong answer the connect fails without asking again.
  for (int i = 0; i < 3; ++i) {
    Json p = event(ev, 2 + static_cast<std::size_t>(i));
    ASSERT_EQ(p["type"], "password") << p;
    EXPECT_EQ(p["user"], peers->pw_user);
    EXPECT_EQ(p["host"], "127.0.0.1");
    EXPECT_EQ(p["retry"], i > 0);
    EXPECT_TRUE(answer(p, {{"values", {"wrong"}}}));
  }
  Json r = result(f);
  EXPECT_EQ(kind(r), "authFailed");
  EXPECT_EQ(r["err"]["message"], "authentication failed for " + peers->pw_user + "@127.0.0.1");
  // Answered prompts must leave the registry; one that stayed would still accept an answer after
  // its connect has ended.
  EXPECT_EQ(state()->prompts->size(), 0u);
}

TEST_F(SshTest, PasswordAcceptedOnSecondTry) {
  if (!peers->root) GTEST_SKIP() << "password users are created only when the suite runs as root";
  host("pw", peers->main.port, peers->pw_user);
  trust(peers->main);
  RecordingChannel ev;
  auto f = connect("pw", ev);
  EXPECT_TRUE(answer(event(ev, 2), {{"values", {"wrong"}}}));
  Json second = event(ev, 3);
  EXPECT_EQ(second["retry"], true);
  EXPECT_TRUE(answer(second, {{"values", {peers->password}}}));
  EXPECT_TRUE(result(f).contains("ok"));
  EXPECT_EQ(ev.messages().back()["stage"], "connected");
}

TEST_F(SshTest, PasswordDeclinedCancels) {
  if (!peers->root) GTEST_SKIP() << "password users are created only when the suite runs as root";
  host("pw", peers->main.port, peers->pw_user);
  trust(peers->main);
  // An answer without values, one with null and one with an empty list all mean that the user
  // declined. The alias can be used again in each round because a cancelled connect leaves no open
  // session to return.
  for (Json declined : {Json::object(), Json{{"values", nullptr}}, Json{{"values", Json::array()}}}) {
    RecordingChannel ev;
    auto f = connect("pw", ev);
    EXPECT_TRUE(answer(event(ev, 2), declined));
    EXPECT_EQ(kind(result(f)), "cancelled") << declined;
  }
}

TEST_F(SshTest, KeyboardInteractiveRound) {
  if (!peers->root) GTEST_SKIP() << "keyboard-interactive users are created only when the suite runs as root";
  host("kbd", peers->main.port, peers->kbd_user);
  trust(peers->main);
  RecordingChannel ev;
  auto f = connect("kbd", ev);
  Json p = event(ev, 2);
  ASSERT_EQ(p["type"], "keyboardInteractive") << p;
  ASSERT_EQ(p["prompts"].size(), 1u);
  // The server asks for the text not to be echoed, and the flag has to reach the page so that it
  // can hide the typing.
  EXPECT_EQ(p["prompts"][0]["echo"], false);
  EXPECT_TRUE(p.contains("name") && p.contains("instructions"));
  // The values are a list parallel to the prompts, so one prompt takes one value.
  EXPECT_TRUE(answer(p, {{"values", {peers->password}}}));
  EXPECT_TRUE(result(f).contains("ok"));
}

// The password prompt says whether keys were refused before it, and that an answer was.
TEST_F(SshTest, PasswordPromptTellsOfRefusedKeysAndAnswers) {
  if (!peers->root) GTEST_SKIP() << "password users are created only when the suite runs as root";
  trust(peers->main);
  // One row is one way to arrive at the password prompt; keys and retry are the values that the
  // prompt must then carry.
  struct Case {
    const char* what;
    std::string user, extra, agent;
    bool kbd_wrong;  // a keyboard-interactive round answered wrongly comes first
    bool keys, retry;
  };
  // The empty agent row points at an agent that does hold a key. IdentitiesOnly together with a
  // missing identity file leaves nothing to offer, so keysOffered must be false: it tells of keys
  // actually offered, not of an agent being present.
  const Case cases[] = {
      {"no key anywhere", peers->pw_user, "", "", false, false, false},
      {"a key file the server refuses", peers->pw_user, "IdentityFile ~/.ssh/id_plain", "", false, true, false},
      {"an agent's key the server refuses", peers->pw_user, "", peers->agent_sock, false, true, false},
      {"an empty agent", peers->pw_user, "IdentitiesOnly yes\nIdentityFile ~/.ssh/none", peers->agent_sock, false, false,
       false},
      {"a wrong keyboard-interactive answer", peers->kbd_user, "", "", true, false, true},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each row needs its own alias because its user and its extra options differ.
    const std::string alias = "who" + std::to_string(n++);
    host(alias, peers->main.port, k.user, k.extra);
    // The variable belongs to the whole process, so a row without an agent has to clear what the
    // row before it set.
    if (k.agent.empty()) {
      ::unsetenv("SSH_AUTH_SOCK");
    } else {
      ::setenv("SSH_AUTH_SOCK", k.agent.c_str(), 1);
    }
    RecordingChannel ev;
    auto f = connect(alias, ev);
    // The first prompt is event 2. In the row with a wrong keyboard-interactive answer that round
    // takes 2, and the password prompt moves to 3.
    std::size_t at = 2;
    if (k.kbd_wrong) {
      Json round = event(ev, at++);
      ASSERT_EQ(round["type"], "keyboardInteractive") << round;
      EXPECT_TRUE(answer(round, {{"values", {"wrong"}}}));
    }
    Json p = event(ev, at);
    ASSERT_EQ(p["type"], "password") << p;
    EXPECT_EQ(p["keysOffered"], k.keys);
    // In the last row this is the first password prompt and still a retry, because the answer
    // refused just before it came from another method.
    EXPECT_EQ(p["retry"], k.retry);
    // Declining ends the connect, so the next row does not start while this one is still waiting
    // for an answer.
    EXPECT_TRUE(answer(p, Json::object()));
    EXPECT_EQ(kind(result(f)), "cancelled");
  }
  ::unsetenv("SSH_AUTH_SOCK");
}

TEST_F(SshTest, KeyboardInteractiveWithoutValuesCancels) {
  if (!peers->root) GTEST_SKIP() << "keyboard-interactive users are created only when the suite runs as root";
  host("kbd", peers->main.port, peers->kbd_user);
  trust(peers->main);
  RecordingChannel ev;
  auto f = connect("kbd", ev);
  // As with a password, an answer without values gives up the whole connect instead of sending the
  // server an empty reply.
  EXPECT_TRUE(answer(event(ev, 2), Json::object()));
  EXPECT_EQ(kind(result(f)), "cancelled");
}

TEST_F(SshTest, EncryptedKeyAsksForItsPassphrase) {
  host("enc", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_enc");
  trust(peers->main);
  RecordingChannel ev;
  auto f = connect("enc", ev);
  Json p = event(ev, 2);
  ASSERT_EQ(p["type"], "passphrase") << p;
  // The prompt shows the expanded path, not the ~ form written in the host's configuration.
  EXPECT_EQ(p["keyPath"], (home / ".ssh/id_enc").string());
  EXPECT_EQ(p["retry"], false);
  EXPECT_TRUE(answer(p, {{"values", {"nope"}}}));
  Json again = event(ev, 3);
  EXPECT_EQ(again["retry"], true);
  EXPECT_TRUE(answer(again, {{"values", {peers->passphrase}}}));
  EXPECT_TRUE(result(f).contains("ok"));
}

TEST_F(SshTest, WrongPassphrasesSkipTheKeyAndTheNextOneIsTried) {
  host("enc", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_enc\nIdentityFile ~/.ssh/id_plain");
  trust(peers->main);
  RecordingChannel ev;
  auto f = connect("enc", ev);
  // The three wrong answers go to events 2, 3 and 4, all about id_enc. The key is then dropped and
  // id_plain, which has no passphrase, signs in.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(answer(event(ev, 2 + i), {{"values", {"nope"}}}));
  EXPECT_TRUE(result(f).contains("ok"));
  // Six events are connecting, authenticating, the three prompts and connected.
  EXPECT_EQ(ev.messages().size(), 6u) << "three passphrase prompts, no fourth";
}

TEST_F(SshTest, SkippedPassphraseMovesOnAndRunsOutOfMethods) {
  host("enc", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_enc");
  trust(peers->main);
  RecordingChannel ev;
  auto f = connect("enc", ev);
  // Null values mean something else here than at a password prompt: they skip this one key, and
  // the connect goes on with whatever is left.
  EXPECT_TRUE(answer(event(ev, 2), {{"values", nullptr}}));
  Json r = result(f);
  // Without root the user may fall through to password prompts; as root it is publickey only.
  if (peers->root) {
    // The user declined a key, not the connect, so running out of methods counts as failed
    // authentication and not as cancelled.
    EXPECT_EQ(kind(r), "authFailed") << r;
  }
}

TEST_F(SshTest, AgentKeyLogsInWithoutPrompts) {
  // The host names no identity file, so the login has to come from the agent's key.
  host("agent", peers->main.port, peers->pk_user);
  trust(peers->main);
  ::setenv("SSH_AUTH_SOCK", peers->agent_sock.c_str(), 1);
  RecordingChannel ev;
  auto f = connect("agent", ev);
  EXPECT_TRUE(result(f).contains("ok"));
  for (const auto& m : ev.messages()) EXPECT_EQ(m["type"], "stage");
}

TEST_F(SshTest, IdentitiesOnlyHidesOtherAgentKeys) {
  if (!peers->root) GTEST_SKIP() << "needs the publickey-only test user";
  // The agent holds a key that this user can sign in with, as the agent test above shows. A
  // failure here therefore means that the key was held back, because the only file named is a
  // different one.
  host("only", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_stranger\nIdentitiesOnly yes");
  trust(peers->main);
  ::setenv("SSH_AUTH_SOCK", peers->agent_sock.c_str(), 1);
  RecordingChannel ev;
  auto f = connect("only", ev);
  EXPECT_EQ(kind(result(f)), "authFailed");
}

TEST_F(SshTest, AgentCertificatesAreNeverOffered) {
  if (!peers->root) GTEST_SKIP() << "needs the publickey-only test user";
  // sshd would take the certificate; the plain key alone is not authorized.
  ASSERT_NE(tvpeers::run({"ssh-add", "-L"}, {"SSH_AUTH_SOCK=" + peers->cert_agent_sock}).out.find("-cert-v01@openssh.com"),
            std::string::npos);
  host("agent", peers->main.port, peers->pk_user);
  trust(peers->main);
  ::setenv("SSH_AUTH_SOCK", peers->cert_agent_sock.c_str(), 1);
  RecordingChannel ev;
  auto f = connect("agent", ev);
  // A success here would mean that the certificate was offered after all.
  EXPECT_EQ(kind(result(f)), "authFailed");
}

TEST_F(SshTest, ListenerThatNeverAnswersTimesOut) {
  // A listener whose accept queue is full drops new SYNs: the TCP connect hangs.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one at bind, and getsockname reads it back
  // into sa for the fillers and for the host entry.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(lfd, 0), 0);
  socklen_t len = sizeof sa;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
  // Nobody calls accept, so these connections stay in the queue. Three are more than a backlog of
  // 0 can hold.
  std::vector<int> fill;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a filler that finds the queue already full would otherwise hang in
    // connect itself.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fill.push_back(c);
  }
  // Limits are read when a connect starts, so they have to be lowered before it. 300 ms keeps the
  // test short.
  tv::ssh_timeouts().tcp_connect_ms = 300;
  host("hang", ntohs(sa.sin_port), peers->pk_user);
  RecordingChannel ev;
  auto f = connect("hang", ev);
  Json r = result(f);
  EXPECT_EQ(kind(r), "connect");
  EXPECT_EQ(r["err"]["message"], "could not connect to 127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + ": timed out");
  for (int c : fill) ::close(c);
  ::close(lfd);
}

TEST_F(SshTest, RefusedPortFailsWithTheSystemText) {
  // Nothing listens on this port, so the kernel refuses the connection at once and no time limit
  // is involved.
  host("refused", tvpeers::free_port(), peers->pk_user);
  RecordingChannel ev;
  auto f = connect("refused", ev);
  Json r = result(f);
  EXPECT_EQ(kind(r), "connect");
  EXPECT_NE(r["err"]["message"].get<std::string>().find("refused"), std::string::npos) << r;
}

TEST_F(SshTest, ServerWithoutBannerTimesOut) {
  // Here the TCP connection succeeds and the server then stays silent, so it is the handshake
  // limit that ends the wait. The user sees the same text as for a TCP timeout.
  tv::ssh_timeouts().handshake_ms = 300;
  host("silent", peers->silent.port, peers->pk_user);
  RecordingChannel ev;
  auto f = connect("silent", ev);
  Json r = result(f);
  EXPECT_EQ(r["err"]["message"], "could not connect to 127.0.0.1:" + std::to_string(peers->silent.port) + ": timed out");
}

TEST_F(SshTest, PromptTimeIsNotCountedAgainstTheHandshake) {
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  RecordingChannel ev;
  auto f = connect("pk", ev);
  // Waiting for the question proves that the connect has already taken its limits. Changing the
  // limit any earlier could put this connect on a budget of 1 ms.
  Json hk = event(ev, 1);
  tv::ssh_timeouts().handshake_ms = 1;  // read at the start: this connect keeps its budget
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the user thinks
  EXPECT_TRUE(answer(hk, {{"accept", true}}));
  EXPECT_TRUE(result(f).contains("ok"));
}

TEST_F(SshTest, PromptEndsWhenThePageChannelGoes) {
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  RecordingChannel ev;
  auto f = connect("pk", ev);
  Json hk = event(ev, 1);
  EXPECT_EQ(state()->prompts->size(), 1u);
  // Without the page nobody can answer, so closing the channel has to end the waiting prompt and
  // remove it from the registry; a late answer then finds nothing.
  ev.channel()->close();
  EXPECT_EQ(kind(result(f)), "cancelled");
  EXPECT_EQ(state()->prompts->size(), 0u);
  EXPECT_FALSE(answer(hk, {{"accept", true}}));
}

TEST_F(SshTest, ServerClosingDuringAPromptIsNoticedAtTheNextRequest) {
  host("closer", peers->close_at_password.port, "someone");
  // This server presents the other host key, so its record is written by hand under its own port.
  write_text(home / ".ssh/known_hosts", "[127.0.0.1]:" + std::to_string(peers->close_at_password.port) + " " +
                                            peers->other.host_key + "\n");
  RecordingChannel ev;
  auto f = connect("closer", ev);
  Json p = event(ev, 2);
  ASSERT_EQ(p["type"], "password") << p;
  // Leaves the server time to close while the prompt is still open.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The answer is still taken, because the lost connection does not withdraw the prompt. The
  // failure appears when the password is to be sent, and it is a connection error, not a refused
  // password.
  EXPECT_TRUE(answer(p, {{"values", {"x"}}}));
  EXPECT_EQ(kind(result(f)), "ssh");
}

TEST_F(SshTest, AnswerOfAnUnknownPromptIsFalse) {
  // An answer that comes too late is normal when a prompt has just ended, so it gives false and
  // not an error.
  auto a = call("ssh_answer", {{"promptId", 77}, {"answer", {{"accept", true}}}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, false);
  // Values given as plain text make the call itself fail, even though no prompt with this id
  // exists.
  auto bad = call("ssh_answer", {{"promptId", 1}, {"answer", {{"values", "text"}}}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(SshTest, DisconnectIsIdempotentAndEndsTheSession) {
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  trust(peers->main);
  RecordingChannel ev;
  auto f = connect("pk", ev);
  ASSERT_TRUE(result(f).contains("ok"));
  // The first call closes the session, the second finds it closed and the third names an id that
  // was not given out. All three return null, so a caller need not know the state.
  EXPECT_EQ(call("ssh_disconnect", {{"sessionId", 0}}).value, nullptr);
  EXPECT_EQ(call("ssh_disconnect", {{"sessionId", 0}}).value, nullptr);
  EXPECT_EQ(call("ssh_disconnect", {{"sessionId", 999}}).value, nullptr);
  // The connection's thread ends some time after the call returns, so its end is waited for.
  EXPECT_TRUE(wait_for([] { return tv::SshConnection::live_threads() == 0; }));
  auto open = call("ssh_terminal_open", {{"sessionId", 0}, {"cols", 80}, {"rows", 24}, {"onOutput", {{"$channel", "o"}}}},
                   {{"o", std::make_shared<tv::Channel>("o")}});
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.value["message"], "SSH session 0 is not connected");
  // A new connect of the alias makes a new session.
  RecordingChannel ev2;
  auto f2 = connect("pk", ev2);
  // Ids are not reused: the closed session was 0 and the new one is 1.
  EXPECT_EQ(result(f2), (Json{{"ok", {{"sessionId", 1}, {"created", true}}}}));
}

}  // namespace
}  // namespace tvtest

namespace tvtest {
namespace {

using tv::Json;

TEST(SshSettings, KeepAliveFromTheHost) {
  struct Case {
    std::optional<std::uint64_t> interval;
    std::optional<std::uint32_t> count;
    std::uint64_t want_interval;
    std::uint32_t want_count;
  };
  // Unset values become 30 seconds and 3. An interval of 0 also becomes 30, but a count of 0 is
  // kept as it is, which is why the count has to tell unset from zero.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, 30, 3}, {0, 0, 30, 0}, {5, 7, 5, 7}}) {
    tv::SshHost h;
    h.server_alive_interval = c.interval;
    h.server_alive_count_max = c.count;
    auto s = tv::connection_settings(h);
    EXPECT_EQ(s.keepalive_interval_s, c.want_interval);
    EXPECT_EQ(s.keepalive_count_max, c.want_count);
  }
}

TEST_F(SshTest, SilentPeerIsGivenUpAfterTheKeepAliveLimit) {
  // With one second between probes and a single one allowed to go unanswered, the silent server is
  // given up well within the ten seconds allowed below.
  host("stall", peers->stall_after_auth.port, "someone", "ServerAliveInterval 1\nServerAliveCountMax 1");
  write_text(home / ".ssh/known_hosts", "[127.0.0.1]:" + std::to_string(peers->stall_after_auth.port) + " " +
                                            peers->other.host_key + "\n");
  RecordingChannel ev;
  auto f = connect("stall", ev);
  EXPECT_TRUE(answer(event(ev, 2), {{"values", {"any"}}}));
  Json r = result(f);
  ASSERT_TRUE(r.contains("ok")) << r;
  const auto id = r["ok"]["sessionId"].get<std::uint32_t>();
  // The lookup fails as soon as the connection is closed, although the entry itself is still in
  // the map.
  ASSERT_TRUE(wait_for([&] { return !state()->session_get(id).ok(); }, std::chrono::seconds(10)));
  EXPECT_EQ(tv::error_display(state()->session_get(id).error()), "SSH session " + std::to_string(id) + " is not connected");
  {
    // The map is read directly, so its mutex is needed. The block releases it before the next
    // connect, which has to change the same map to prune it.
    std::lock_guard lock(state()->sessions_mu);
    EXPECT_EQ(state()->sessions.count(id), 1u) << "a closed entry stays until the next connect";
  }
  // The next successful connect prunes it.
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  trust(peers->main);
  RecordingChannel ev2;
  auto f2 = connect("pk", ev2);
  ASSERT_TRUE(result(f2).contains("ok"));
  std::lock_guard lock(state()->sessions_mu);
  EXPECT_EQ(state()->sessions.count(id), 0u);
}

}  // namespace
}  // namespace tvtest
