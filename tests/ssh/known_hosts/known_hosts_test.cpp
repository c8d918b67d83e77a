#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/sync_trigger.hpp"
#include "ssh/known_hosts/files.hpp"
#include "ssh/openssh_tools.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using tv::HostKeyStatus;
using tv::Json;
using tvtest::file_mode;
using tvtest::read_text;
using tvtest::write_text;

namespace {

// A public key made by ssh-keygen: its type, base64 text and blob, and ssh-keygen's fingerprint.
struct Key {
  std::string type, base64, blob, fingerprint;
  std::string line_for(const std::string& hosts) const { return hosts + " " + type + " " + base64; }
};

class KnownHosts : public tvtest::Sandbox {
 protected:
  static void SetUpTestSuite() {
    keys_dir_ = fs::temp_directory_path() / ("tessivar-keys-" + std::to_string(::getpid()));
    fs::create_directories(keys_dir_);
    ed1_ = make_key("ed1", {"-t", "ed25519"});
    ed2_ = make_key("ed2", {"-t", "ed25519"});
    rsa_ = make_key("rsa", {"-t", "rsa", "-b", "1024"});
    ec256_ = make_key("ec256", {"-t", "ecdsa", "-b", "256"});
    ec384_ = make_key("ec384", {"-t", "ecdsa", "-b", "384"});
  }
  static void TearDownTestSuite() { fs::remove_all(keys_dir_); }

  static Key make_key(const std::string& name, std::vector<std::string> type_args) {
    const fs::path priv = keys_dir_ / name;
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-C", "", "-f", priv.string()};
    argv.insert(argv.begin() + 1, type_args.begin(), type_args.end());
    const auto gen = tvtest::run_tool(argv);
    EXPECT_EQ(gen.status, 0) << name;
    Key k;
    const std::string pub = read_text(priv.string() + ".pub");
    const auto sp1 = pub.find(' ');
    const auto sp2 = pub.find_first_of(" \n", sp1 + 1);
    k.type = pub.substr(0, sp1);
    k.base64 = pub.substr(sp1 + 1, sp2 - sp1 - 1);
    k.blob = tv::ssh_base64_decode(k.base64).value_or("");
    const auto fp = tvtest::run_tool({"ssh-keygen", "-l", "-E", "sha256", "-f", priv.string() + ".pub"});
    const auto a = fp.out.find("SHA256:");
    k.fingerprint = fp.out.substr(a, fp.out.find(' ', a) - a);
    return k;
  }

  fs::path own() const { return data / "known_hosts"; }
  fs::path user() const { return home / ".ssh" / "known_hosts"; }
  tv::HostKeyVerdict check(const std::string& host, std::uint16_t port, const Key& k) const {
    return tv::known_hosts_check(own(), user(), host, port, k.blob);
  }
  Json list() {
    auto a = call("known_hosts_list");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }

  static inline fs::path keys_dir_;
  static inline Key ed1_, ed2_, rsa_, ec256_, ec384_;
};

TEST_F(KnownHosts, FingerprintAndBlobTypeAgreeWithSshKeygen) {
  for (const Key* k : {&ed1_, &rsa_, &ec256_}) {
    EXPECT_EQ(tv::ssh_key_fingerprint_text(k->blob), k->fingerprint);
    EXPECT_EQ(tv::ssh_key_blob_type(k->blob), k->type);
    EXPECT_FALSE(tv::ssh_key_blob_is_certificate(k->blob));
    EXPECT_EQ(tv::ssh_base64_encode(k->blob), k->base64);
  }
  EXPECT_EQ(tv::ssh_key_blob_type(std::string_view("\0\0\0\x09short", 4 + 5)), std::nullopt);
  EXPECT_EQ(tv::ssh_base64_decode("AB=="), std::nullopt);  // not canonical
  EXPECT_EQ(tv::ssh_base64_decode("QQ"), std::nullopt);    // padding required
  EXPECT_EQ(tv::ssh_base64_decode(""), std::nullopt);
  EXPECT_EQ(tv::ssh_base64_decode("QQ=="), "A");
}

// ---- listing and removal ----

TEST_F(KnownHosts, NoFilesListsNothing) { EXPECT_EQ(list(), Json::array()); }

TEST_F(KnownHosts, ListReadsBothFilesAndSkipsOnlyBadLines) {
  write_text(own(), "\n" + ed1_.line_for("web") + "\n");
  write_text(user(), "# comment\n"
                     "\n" +
                         ed2_.line_for("db,10.0.0.1") + " a comment\n" +
                         "@cert-authority *.lan " + rsa_.type + " " + rsa_.base64 + "\n" +
                         "bad ssh-ed25519 not*base64\n" +
                         "bad\xff ssh-ed25519 " + ed1_.base64 + "\n" +
                         "short ssh-ed25519\n" +
                         "  [h]:2222\t\t" + ec256_.type + "   " + ec256_.base64);
  const Json l = list();
  ASSERT_EQ(l.size(), 4u) << l.dump(1);
  const std::string own_line = ed1_.line_for("web");
  EXPECT_EQ(l[0], Json::parse(R"({"id":"app:2:)" + tv::known_hosts_line_hash(own_line) +
                              R"(","source":"app","hosts":"web","keyType":"ssh-ed25519","fingerprint":")" +
                              ed1_.fingerprint + R"(","marker":null,"line":2})"));
  EXPECT_EQ(l[1]["hosts"], "db,10.0.0.1");
  EXPECT_EQ(l[1]["line"], 3);
  EXPECT_EQ(l[1]["fingerprint"], ed2_.fingerprint);
  EXPECT_EQ(l[2]["marker"], "@cert-authority");
  EXPECT_EQ(l[2]["hosts"], "*.lan");
  EXPECT_EQ(l[2]["line"], 4);
  EXPECT_EQ(l[3]["hosts"], "[h]:2222");
  EXPECT_EQ(l[3]["keyType"], ec256_.type);
  EXPECT_EQ(l[3]["line"], 8);
  EXPECT_EQ(l[3]["id"], "user:8:" + tv::known_hosts_line_hash("  [h]:2222\t\t" + ec256_.type + "   " + ec256_.base64));
}

TEST_F(KnownHosts, CrlfFileListsLikeLf) {
  const std::string a = ed1_.line_for("a"), b = ed2_.line_for("b");
  write_text(user(), a + "\n" + b + "\n");
  const Json lf = list();
  write_text(user(), a + "\r\n" + b + "\r\n");
  EXPECT_EQ(list(), lf);
}

TEST_F(KnownHosts, SizeLimitIsEightMiB) {
  std::string text = ed1_.line_for("a") + "\n";
  text += std::string(tv::kKnownHostsMaxBytes - text.size(), '#');
  write_text(user(), text);
  EXPECT_EQ(list().size(), 1u);
  write_text(user(), text + "#");
  auto a = call("known_hosts_list");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json::parse(R"({"kind":"other","message":")" + user().string() + R"( is larger than 8 MiB"})"));
}

TEST_F(KnownHosts, RemoveFindsItsLineByHashAndRewritesPrivately) {
  std::atomic<int> triggers{0};
  tv::set_sync_trigger_sink([&](tv::SyncTrigger t) { triggers += t == tv::SyncTrigger::LocalEdit; });
  const std::string a = ed1_.line_for("a"), b = ed2_.line_for("b");
  write_text(own(), a + "\r\n" + b + "\r\n" + "# tail");
  ::chmod(own().c_str(), 0644);
  const std::string id_b = list()[1]["id"];
  // Another program puts a line on top: the id's line number is stale, its hash still finds b.
  write_text(own(), rsa_.line_for("new") + "\n" + a + "\r\n" + b + "\r\n" + "# tail");
  auto r = call("known_hosts_remove", {{"id", id_b}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(read_text(own()), rsa_.line_for("new") + "\n" + a + "\r\n" + "# tail");
  EXPECT_EQ(file_mode(own()), 0600u);
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[1]["hosts"], "a");
  EXPECT_EQ(triggers.load(), 1);

  // An entry whose line was edited meanwhile is a conflict and nothing is written.
  const std::string id_a = r.value[1]["id"];
  write_text(own(), a + " edited\n");
  auto c = call("known_hosts_remove", {{"id", id_a}});
  ASSERT_FALSE(c.ok);
  EXPECT_EQ(c.value, Json::parse(R"({"kind":"conflict","message":")" + own().string() +
                                 R"( was changed by another program"})"));
  EXPECT_EQ(read_text(own()), a + " edited\n");
  EXPECT_EQ(triggers.load(), 1);
  tv::set_sync_trigger_sink({});
}

TEST_F(KnownHosts, RemoveOfTwinLinesTakesTheNumberedOne) {
  const std::string a = ed1_.line_for("a");
  write_text(own(), a + "\n" + ed2_.line_for("x") + "\n" + a + "\n");
  const Json l = list();
  ASSERT_EQ(l.size(), 3u);
  auto r = call("known_hosts_remove", {{"id", l[2]["id"]}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(read_text(own()), a + "\n" + ed2_.line_for("x") + "\n");
}

TEST_F(KnownHosts, RemoveRefusals) {
  write_text(user(), ed1_.line_for("u") + "\n");
  const std::string before = read_text(user());
  auto ro = call("known_hosts_remove", {{"id", list()[0]["id"]}});
  ASSERT_FALSE(ro.ok);
  EXPECT_EQ(ro.value, Json::parse(R"({"kind":"other","message":"~/.ssh/known_hosts is read-only in Tessivar: edit it by hand"})"));
  EXPECT_EQ(read_text(user()), before);
  for (const char* id : {"app:x:0123456789abcdef", "app:1", "app", "other:1:0123456789abcdef", "app:-1:00",
                         "user:99999999999999999999:00"}) {
    auto r = call("known_hosts_remove", {{"id", id}});
    EXPECT_EQ(r.value, Json::parse(R"({"kind":"invalidName","message":"invalid name: known_hosts entry id"})")) << id;
  }
  // "+1" is a line number; a hash part may hold ":"; no such line in a missing file is a conflict.
  auto c = call("known_hosts_remove", {{"id", "app:+1:ab:cd"}});
  EXPECT_EQ(c.value["kind"], "conflict");
  EXPECT_FALSE(fs::exists(own()));
}

// ---- host-key lookup ----

TEST_F(KnownHosts, LookupNameAndPorts) {
  EXPECT_EQ(tv::known_hosts_lookup_name("h", 22), "h");
  EXPECT_EQ(tv::known_hosts_lookup_name("h", 2222), "[h]:2222");
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Unknown);
  write_text(own(), ed1_.line_for("h") + "\n");
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Known);
  EXPECT_EQ(check("H", 22, ed1_).status, HostKeyStatus::Unknown);  // names compare exactly
  EXPECT_EQ(check("h", 2222, ed1_).status, HostKeyStatus::Unknown);
  write_text(own(), ed1_.line_for("other,[h]:2222") + "\n");
  EXPECT_EQ(check("h", 2222, ed1_).status, HostKeyStatus::Known);
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Unknown);
  // Patterns and negations never count as a record.
  write_text(own(), ed1_.line_for("h*,!x,?") + "\n");
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Unknown);
}

TEST_F(KnownHosts, ChangedKeyReportsTheFilesRealLine) {
  write_text(own(), ed1_.line_for("h") + "\n");
  write_text(user(), "# one\n# two\n\n" + rsa_.line_for("h") + "\nbroken line\n" + ed2_.line_for("x,h") + "\n");
  auto v = check("h", 22, ed1_);
  ASSERT_EQ(v.status, HostKeyStatus::Changed);
  EXPECT_EQ(v.file, user());
  EXPECT_EQ(v.line, 6u);
  EXPECT_EQ(v.expected, ed2_.fingerprint);
  ASSERT_TRUE(v.refusal);
  const Json rec = tv::error_to_ui(*v.refusal);
  EXPECT_EQ(rec["kind"], "hostKeyChanged");
  EXPECT_EQ(rec["expected"], ed2_.fingerprint);
  EXPECT_EQ(rec["actual"], ed1_.fingerprint);
  EXPECT_EQ(rec["knownHosts"], user().string());
  EXPECT_EQ(rec["line"], 6);
  // The same number known_hosts_list shows for that line.
  const Json l = list();
  EXPECT_EQ(l.back()["line"], 6);
  EXPECT_EQ(l.back()["source"], "user");
}

TEST_F(KnownHosts, OtherAlgorithmsAreNoChange) {
  write_text(user(), rsa_.line_for("h") + "\n" + ec384_.line_for("h") + "\n");
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Unknown);
  // Another ECDSA curve is another algorithm.
  EXPECT_EQ(check("h", 22, ec256_).status, HostKeyStatus::Unknown);
  EXPECT_EQ(check("h", 22, rsa_).status, HostKeyStatus::Known);
}

// A file may hold several keys of one algorithm for a host (rotation, servers behind one name):
// any of them matching makes the host known, in whichever order the lines stand.
TEST_F(KnownHosts, AnyRecordOfTheAlgorithmMatchesWhateverItsPlace) {
  struct Case {
    const char* file;
    std::vector<const Key*> lines;
    HostKeyStatus status;
    std::uint64_t line;  // of the change
  };
  const std::vector<Case> cases = {
      {"own", {&ed1_, &ed2_}, HostKeyStatus::Known, 0},
      {"own", {&ed2_, &ed1_}, HostKeyStatus::Known, 0},
      {"user", {&ed1_, &ed2_}, HostKeyStatus::Known, 0},
      {"user", {&ed2_, &ed1_}, HostKeyStatus::Known, 0},
      {"user", {&rsa_, &ed2_, &ec256_, &ed2_, &ed1_}, HostKeyStatus::Known, 0},
      // None of the algorithm matches: the change names the first of them.
      {"own", {&rsa_, &ed2_, &ed2_}, HostKeyStatus::Changed, 2},
      {"user", {&ec256_, &ed2_, &rsa_, &ed2_}, HostKeyStatus::Changed, 2},
  };
  for (const auto& c : cases) {
    const fs::path file = std::string(c.file) == "own" ? own() : user();
    fs::remove(own());
    fs::remove(user());
    std::string text;
    for (const Key* k : c.lines) text += k->line_for("h") + "\n";
    write_text(file, text);
    const auto v = check("h", 22, ed1_);
    EXPECT_EQ(v.status, c.status) << c.file << ":\n" << text;
    if (c.status != HostKeyStatus::Changed) continue;
    EXPECT_EQ(v.file, file);
    EXPECT_EQ(v.line, c.line);
    EXPECT_EQ(v.expected, ed2_.fingerprint);
  }
  // Both files are still examined: a file that records only another key is a change even when
  // the other file holds the server's key.
  write_text(own(), ed2_.line_for("h") + "\n" + ed1_.line_for("h") + "\n");
  write_text(user(), ed2_.line_for("h") + "\n");
  const auto v = check("h", 22, ed1_);
  EXPECT_EQ(v.status, HostKeyStatus::Changed);
  EXPECT_EQ(v.file, user());
}

TEST_F(KnownHosts, OwnFileChangeComesFirst) {
  write_text(own(), ed2_.line_for("h") + "\n");
  write_text(user(), ed1_.line_for("h") + "\n");
  auto v = check("h", 22, ed1_);
  ASSERT_EQ(v.status, HostKeyStatus::Changed);
  EXPECT_EQ(v.file, own());
  EXPECT_EQ(v.line, 1u);
}

TEST_F(KnownHosts, HashedEntriesFromSshKeygen) {
  write_text(user(), ed2_.line_for("other") + "\n" + ed1_.line_for("h") + "\n" + ed1_.line_for("[h]:2222") + "\n");
  const auto hashed = tvtest::run_tool({"ssh-keygen", "-H", "-f", user().string()});
  ASSERT_EQ(hashed.status, 0);
  ASSERT_EQ(read_text(user()).find("h "), std::string::npos) << read_text(user());
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Known);
  EXPECT_EQ(check("h", 2222, ed1_).status, HostKeyStatus::Known);
  auto v = check("h", 22, ed2_);
  ASSERT_EQ(v.status, HostKeyStatus::Changed);
  EXPECT_EQ(v.line, 2u);
  EXPECT_EQ(check("h2", 22, ed1_).status, HostKeyStatus::Unknown);
  // A damaged hash element is simply no match.
  write_text(user(), ed1_.line_for("|1|notbase64|x") + "\n" + ed1_.line_for("|1|") + "\n");
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Unknown);
}

TEST_F(KnownHosts, RevokedKeyIsRefusedWithFileAndLine) {
  write_text(own(), ed1_.line_for("h") + "\n");
  write_text(user(), "# revoked below\n@revoked * " + ed1_.type + " " + ed1_.base64 + "\n");
  auto v = check("h", 22, ed1_);
  ASSERT_EQ(v.status, HostKeyStatus::Revoked);
  EXPECT_EQ(v.file, user());
  EXPECT_EQ(v.line, 2u);
  ASSERT_TRUE(v.refusal);
  const Json rec = tv::error_to_ui(*v.refusal);
  EXPECT_EQ(rec["kind"], "ssh");
  EXPECT_NE(rec["message"].get<std::string>().find(user().string() + ":2"), std::string::npos) << rec;
  // Revoking another key changes nothing for this one; a revoked line is no record either.
  EXPECT_EQ(check("h", 22, ed2_).status, HostKeyStatus::Changed);
  write_text(own(), "");
  write_text(user(), "@revoked h " + ed2_.type + " " + ed2_.base64 + "\n@cert-authority h " + ed2_.type + " " +
                         ed2_.base64 + "\n");
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Unknown);
}

TEST_F(KnownHosts, BadLinesNeverHideTheRest) {
  write_text(user(), "h\xff\xfe ssh-ed25519 " + ed2_.base64 + "\n" + "h ssh-ed25519 AAAA====\n" +
                         "h ssh-ed25519\n" + "h\tssh-ed25519\t\t" + ed1_.base64 + "  comment here\n");
  auto v = check("h", 22, ed1_);
  EXPECT_EQ(v.status, HostKeyStatus::Known);
  auto keys = tv::known_host_keys(user(), "h");
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys->recorded.size(), 1u);
  EXPECT_EQ(keys->recorded[0].line, 4u);
  // An unreadable file gives no information; the other file still counts.
  fs::remove(user());
  fs::create_directories(user());
  write_text(own(), ed1_.line_for("h") + "\n");
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Known);
  EXPECT_EQ(check("h", 22, ed2_).status, HostKeyStatus::Changed);
}

// ---- recording an accepted key ----

TEST_F(KnownHosts, AppendCreatesPrivateFileWithLeadingEmptyLine) {
  fs::remove_all(data);
  ASSERT_TRUE(tv::known_hosts_append(own(), "h", 22, ed1_.blob).ok());
  EXPECT_EQ(file_mode(data), 0700u);
  EXPECT_EQ(file_mode(own()), 0600u);
  EXPECT_EQ(read_text(own()), "\nh ssh-ed25519 " + ed1_.base64 + "\n");
  ASSERT_TRUE(tv::known_hosts_append(own(), "h", 2222, ec256_.blob).ok());
  EXPECT_EQ(read_text(own()), "\nh ssh-ed25519 " + ed1_.base64 + "\n[h]:2222 " + ec256_.type + " " + ec256_.base64 + "\n");
  EXPECT_EQ(check("h", 22, ed1_).status, HostKeyStatus::Known);
  EXPECT_EQ(check("h", 2222, ec256_).status, HostKeyStatus::Known);
  EXPECT_EQ(list()[0]["line"], 2);
}

TEST_F(KnownHosts, AppendAfterAnUnterminatedLastLineAndTightensMode) {
  write_text(own(), ed2_.line_for("x"));
  ::chmod(own().c_str(), 0644);
  ASSERT_TRUE(tv::known_hosts_append(own(), "h", 22, ed1_.blob).ok());
  EXPECT_EQ(read_text(own()), ed2_.line_for("x") + "\nh ssh-ed25519 " + ed1_.base64 + "\n");
  EXPECT_EQ(file_mode(own()), 0600u);
}

TEST_F(KnownHosts, AppendDoesNotFollowALink) {
  const fs::path target = root / "elsewhere";
  write_text(target, "keep\n");
  fs::create_directories(data);
  fs::create_symlink(target, own());
  EXPECT_FALSE(tv::known_hosts_append(own(), "h", 22, ed1_.blob).ok());
  EXPECT_EQ(read_text(target), "keep\n");
}

TEST_F(KnownHosts, ConcurrentAppendsAndRemovesKeepWholeLines) {
  ASSERT_TRUE(tv::known_hosts_append(own(), "seed", 22, ed2_.blob).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(tv::known_hosts_append(own(), "h" + std::to_string(t) + "-" + std::to_string(i), 22, ed1_.blob).ok());
      }
    });
  }
  threads.emplace_back([&] {
    auto l = tv::known_hosts_load(own(), user());
    ASSERT_TRUE(l.ok());
    EXPECT_TRUE(tv::known_hosts_remove(own(), user(), l->front().id).ok());
  });
  for (auto& th : threads) th.join();
  const Json l = list();
  EXPECT_EQ(l.size(), 150u);
  for (const auto& e : l) EXPECT_EQ(e["fingerprint"], ed1_.fingerprint);
}

}  // namespace
