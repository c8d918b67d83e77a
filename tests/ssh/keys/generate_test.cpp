#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "ssh/keys/key_fixtures.hpp"
#include "ssh/keys/generate.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using tv::Json;
using tvtest::file_mode;
using tvtest::read_text;
using tvtest::write_text;

namespace {

TEST(KeyNameRule, Table) {
  for (const char* ok : {"id_ed25519", "key_1.2+x", "a", "A-b@c.d_e+f", "x.pub2", "id.pubx"}) {
    EXPECT_TRUE(tv::is_valid_key_name(ok)) << ok;
  }
  EXPECT_TRUE(tv::is_valid_key_name(std::string(100, 'k')));
  for (const std::string& bad : {std::string(), std::string(101, 'k'), std::string(".hidden"), std::string("my key"),
                                std::string("id_rsa.PUB"), std::string("x.pub"), std::string("Config"),
                                std::string("authorized_keys2"), std::string("KNOWN_HOSTS.old"), std::string("rc"),
                                std::string("environment"), std::string("a/b"), std::string("ключ")}) {
    auto s = tv::is_valid_key_name(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(tv::error_to_ui(s.error()), Json({{"kind", "invalidName"}, {"message", "invalid name: " + bad}}));
  }
}

TEST(WriteNewFile, CreatesOnlyNewFilesAndRemovesUnfinishedOnes) {
  char tmpl[] = "/tmp/tessivar-newfile-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(tv::write_new_file(dir / "a", "hello", 0640));
  EXPECT_EQ(read_text(dir / "a"), "hello");
  EXPECT_EQ(file_mode(dir / "a"), 0640u);

  auto again = tv::write_new_file(dir / "a", "other", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(tv::error_to_ui(again.error())["kind"], "alreadyExists");
  EXPECT_EQ(tv::error_display(again.error()), "already exists: " + (dir / "a").string());
  EXPECT_EQ(read_text(dir / "a"), "hello");

  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(tv::error_to_ui(tv::write_new_file(dir / "dangling", "x", 0600).error())["kind"], "alreadyExists");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  auto missing = tv::write_new_file(dir / "no/such", "x", 0600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(tv::error_to_ui(missing.error())["kind"], "notFound");

  // A write cut short (the file-size limit) leaves no partial file behind.
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto cut = tv::write_new_file(dir / "big", "more than four bytes", 0600);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(cut);
  EXPECT_EQ(tv::error_to_ui(cut.error())["kind"], "io");
  EXPECT_FALSE(fs::exists(dir / "big"));
  ::umask(old_mask);
  fs::remove_all(dir);
}

TEST(GenerateRequestArg, ReadsTheRequest) {
  Json j = {{"name", "k"}, {"keyType", "ecdsaP256"}, {"comment", "c"}, {"passphrase", "hunter2 hunter2"}, {"x", 1}};
  tv::GenerateRequest r = j.get<tv::GenerateRequest>();
  EXPECT_EQ(r.key_type, tv::SshKeyType::EcdsaP256);
  ASSERT_TRUE(r.passphrase);
  EXPECT_EQ(r.passphrase->view(), "hunter2 hunter2");
}

class SshKeyGenerate : public tvtest::Sandbox {
 protected:
  // The file modes checked below are the creation modes under the usual umask.
  void SetUp() override {
    Sandbox::SetUp();
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_mask_);
    Sandbox::TearDown();
  }
  mode_t old_mask_ = 022;
  fs::path ssh() const { return home / ".ssh"; }
  tv::Answer generate(const std::string& name, const std::string& type, const std::string& comment = "",
                      const Json& passphrase = nullptr) {
    Json req = {{"name", name}, {"keyType", type}, {"comment", comment}};
    if (!passphrase.is_null()) req["passphrase"] = passphrase;
    return call("ssh_key_generate", {{"request", req}});
  }
  Json listed(const std::string& name) {
    const Json l = call("ssh_keys_list").value;
    for (const auto& k : l["keys"]) {
      if (k["name"] == name) return k;
    }
    ADD_FAILURE() << name << " not in " << l.dump();
    return Json::object();
  }
  static Json error(const tv::Answer& a) {
    EXPECT_FALSE(a.ok);
    return a.value;
  }
};

TEST_F(SshKeyGenerate, EveryTypeIsReadByOpenSsh) {
  struct Case {
    const char* type;
    const char* passphrase;
    const char* algorithm;
    const char* kind;
    int bits;
  };
  const std::vector<Case> cases = {
      {"ed25519", "correct horse", "ssh-ed25519", "Ed25519", 256},
      {"ecdsaP256", "", "ecdsa-sha2-nistp256", "ECDSA", 256},
      {"rsa4096", "battery staple", "ssh-rsa", "RSA", 4096},
  };
  for (const auto& c : cases) {
    const std::string name = std::string("k_") + c.type;
    auto a = generate(name, c.type, "  me@host \n", c.passphrase);
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, nullptr);
    const fs::path priv = ssh() / name;
    const fs::path pub = ssh() / (name + ".pub");
    EXPECT_EQ(file_mode(priv), 0600u);
    EXPECT_EQ(file_mode(pub), 0644u);
    EXPECT_EQ(file_mode(ssh()), 0700u);

    const std::string text = read_text(priv);
    EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << c.type;
    EXPECT_TRUE(text.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n")) << c.type;
    std::vector<std::string> body;
    for (std::size_t at = 36, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      body.push_back(text.substr(at, nl - at));
    }
    ASSERT_GE(body.size(), 2u);
    body.pop_back();  // the end marker
    for (std::size_t i = 0; i + 1 < body.size(); ++i) EXPECT_EQ(body[i].size(), 70u) << c.type;
    EXPECT_LE(body.back().size(), 70u);

    const std::string line = read_text(pub);
    ASSERT_TRUE(line.ends_with(" me@host\n")) << line;
    EXPECT_TRUE(line.starts_with(std::string(c.algorithm) + " "));
    // OpenSSH derives the same public key from the private file, under the passphrase only.
    EXPECT_EQ(tvtest::keygen_public(priv, c.passphrase), line.substr(0, line.size() - 1)) << c.type;
    if (*c.passphrase) {
      EXPECT_EQ(tvtest::keygen_public(priv, "wrong"), "") << c.type;
    }

    const Json k = listed(name);
    EXPECT_EQ(k["format"], "openssh");
    EXPECT_EQ(k["encrypted"], *c.passphrase != '\0');
    EXPECT_EQ(k["kind"], c.kind);
    EXPECT_EQ(k["bits"], c.bits);
    EXPECT_EQ(k["comment"], "me@host");
    EXPECT_EQ(k["fingerprint"], tvtest::keygen_fingerprint(pub));
  }
  // An encrypted private file without its .pub still shows the key's type.
  fs::remove(ssh() / "k_ed25519.pub");
  EXPECT_EQ(listed("k_ed25519")["fingerprint"], tvtest::keygen_fingerprint(ssh() / "k_ed25519"));
}

TEST_F(SshKeyGenerate, TakenNamesAreRefusedBeforeAnythingIsWritten) {
  ASSERT_TRUE(generate("id_ed25519", "ed25519").ok);
  const std::string before = read_text(ssh() / "id_ed25519");
  auto again = error(generate("id_ed25519", "ed25519"));
  EXPECT_EQ(again, Json({{"kind", "alreadyExists"}, {"message", "already exists: " + (ssh() / "id_ed25519").string()}}));
  EXPECT_EQ(read_text(ssh() / "id_ed25519"), before);

  write_text(ssh() / "work.pub", "ssh-ed25519 AAAA\n");
  EXPECT_EQ(error(generate("work", "ed25519"))["message"], "already exists: " + (ssh() / "work.pub").string());
  EXPECT_FALSE(fs::exists(ssh() / "work"));

  fs::create_symlink(home / "nowhere", ssh() / "linked");
  EXPECT_EQ(error(generate("linked", "ed25519"))["kind"], "alreadyExists");
  EXPECT_FALSE(fs::exists(home / "nowhere"));
}

TEST_F(SshKeyGenerate, PublicNameTakenAtCreationRemovesThePrivateFile) {
  // Another program creates the .pub as soon as the private file appears. The generator
  // flushes the private file before it creates the .pub, so a spinning watcher wins often;
  // each try uses a new name until it has won once.
  fs::create_directories(ssh());
  for (int attempt = 0; attempt < 40; ++attempt) {
    const std::string name = "x" + std::to_string(attempt);
    const fs::path priv = ssh() / name;
    const fs::path pub = ssh() / (name + ".pub");
    std::atomic<bool> stop{false}, planted{false};
    std::thread racer([&] {
      struct stat st {};
      while (!stop && ::lstat(priv.c_str(), &st) != 0) {
      }
      const int fd = ::open(pub.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        planted = true;
        ::close(fd);
      }
    });
    auto a = generate(name, "ed25519");
    stop = true;
    racer.join();
    if (!planted) {
      EXPECT_TRUE(a.ok) << a.value;
      continue;
    }
    EXPECT_EQ(error(a), Json({{"kind", "alreadyExists"}, {"message", "already exists: " + pub.string()}}));
    EXPECT_FALSE(fs::exists(priv));
    EXPECT_EQ(tvtest::read_text(pub), "");
    return;
  }
  GTEST_SKIP() << "the generator always created the .pub before the watcher could";
}

TEST_F(SshKeyGenerate, TwoGenerationsOfOneNameAtOnce) {
  for (int round = 0; round < 5; ++round) {
    const std::string name = "same" + std::to_string(round);
    tv::Answer first, second;
    std::thread other([&] { second = generate(name, "ed25519", "second"); });
    first = generate(name, "ed25519", "first");
    other.join();
    ASSERT_NE(first.ok, second.ok) << first.value << " " << second.value;
    const tv::Answer& loser = first.ok ? second : first;
    EXPECT_EQ(loser.value["kind"], "alreadyExists");
    // The pair on disk is one key: the public file belongs to the private file.
    const std::string line = read_text(ssh() / (name + ".pub"));
    EXPECT_EQ(tvtest::keygen_public(ssh() / name), line.substr(0, line.size() - 1));
  }
}

TEST_F(SshKeyGenerate, CommentAndPassphraseLimits) {
  struct Case {
    std::string comment;
    Json passphrase;
    std::optional<std::string> error;  // message, none for success
    std::string pub_tail;              // expected end of the public line
  };
  const std::vector<Case> cases = {
      {std::string(256, 'c'), nullptr, std::nullopt, " " + std::string(256, 'c') + "\n"},
      {"  " + std::string(256, 'c') + "\t ", nullptr, std::nullopt, " " + std::string(256, 'c') + "\n"},
      {std::string(257, 'c'), nullptr, "the comment must be one line", ""},
      {"two\nlines", nullptr, "the comment must be one line", ""},
      {"carriage\rreturn", nullptr, "the comment must be one line", ""},
      {"ends with a line feed\n", nullptr, std::nullopt, " ends with a line feed\n"},
      {"tab\tinside", nullptr, std::nullopt, " tab\tinside\n"},
      {" \t\n ", nullptr, std::nullopt, ""},
      {"p", std::string(1024, 'p'), std::nullopt, " p\n"},
      {"p", std::string(1025, 'p'), "the passphrase is too long", ""},
      {"p", "", std::nullopt, " p\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "k" + std::to_string(i++);
    auto a = generate(name, "ecdsaP256", c.comment, c.passphrase);
    if (c.error) {
      EXPECT_EQ(error(a), Json({{"kind", "other"}, {"message", *c.error}})) << name;
      EXPECT_FALSE(fs::exists(ssh() / name));
      continue;
    }
    ASSERT_TRUE(a.ok) << name << a.value;
    const std::string line = read_text(ssh() / (name + ".pub"));
    if (c.pub_tail.empty()) {
      EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 1) << line;
    } else {
      EXPECT_TRUE(line.ends_with(c.pub_tail)) << name << ": " << line;
    }
    const bool locked = c.passphrase.is_string() && !c.passphrase.get<std::string>().empty();
    EXPECT_EQ(listed(name)["encrypted"], locked) << name;
    if (locked) {
      EXPECT_NE(tvtest::keygen_public(ssh() / name, c.passphrase.get<std::string>()), "") << name;
    }
  }
}

TEST_F(SshKeyGenerate, ArgumentErrors) {
  auto bad_name = error(generate("my key", "ed25519"));
  EXPECT_EQ(bad_name, Json({{"kind", "invalidName"}, {"message", "invalid name: my key"}}));
  // Missing or mistyped parts of the request are refused by the dispatcher as argument errors.
  for (const Json& req : {Json{{"name", "a"}, {"comment", ""}},
                          Json{{"name", "a"}, {"keyType", "dsa"}, {"comment", ""}},
                          Json{{"name", "a"}, {"keyType", "ed25519"}},
                          Json{{"name", "a"}, {"keyType", "ed25519"}, {"comment", ""}, {"passphrase", 5}}}) {
    auto a = call("ssh_key_generate", {{"request", req}});
    ASSERT_FALSE(a.ok);
    ASSERT_TRUE(a.value.is_string()) << a.value;
    EXPECT_TRUE(a.value.get<std::string>().starts_with("invalid args `request` for command `ssh_key_generate`: "))
        << a.value;
  }
  EXPECT_FALSE(fs::exists(ssh() / "a"));
}

// GLib reads XDG_DATA_HOME once per process, so the deletions run in the headless client,
// a fresh process that sees this test's temporary data folder.
class SshKeyDelete : public SshKeyGenerate {
 protected:
  fs::path trash() const { return home / ".local/share/Trash/files"; }
  tv::Answer remove(const std::string& name) {
    const fs::path in = root / "delete.jsonl";
    write_text(in, Json({{"id", 1}, {"cmd", "ssh_key_delete"}, {"args", {{"name", name}}}}).dump() + "\n");
    const std::string cmd = std::string(TV_CMD_PATH) + " < " + in.string();
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    const Json line = Json::parse(out);
    if (line.value("ok", false)) return {true, line["value"]};
    return {false, line.contains("error") ? line["error"] : Json(nullptr)};
  }
};

TEST_F(SshKeyDelete, MovesTheListedFilesToTheTrash) {
  ASSERT_TRUE(generate("pair", "ed25519").ok);
  const std::string priv = read_text(ssh() / "pair");
  auto a = remove("pair");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_FALSE(fs::exists(ssh() / "pair"));
  EXPECT_FALSE(fs::exists(ssh() / "pair.pub"));
  EXPECT_EQ(read_text(trash() / "pair"), priv);
  EXPECT_TRUE(fs::exists(trash() / "pair.pub"));
  EXPECT_TRUE(fs::exists(home / ".local/share/Trash/info/pair.trashinfo"));
}

TEST_F(SshKeyDelete, OnlyWhatTheListingRecognised) {
  ASSERT_TRUE(generate("src", "ed25519").ok);
  fs::rename(ssh() / "src.pub", ssh() / "work.pub");
  write_text(ssh() / "work", "just some notes\n");
  auto a = remove("work");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(fs::exists(trash() / "work.pub"));
  EXPECT_FALSE(fs::exists(trash() / "work"));
  EXPECT_EQ(read_text(ssh() / "work"), "just some notes\n");
}

TEST_F(SshKeyDelete, NamesMustMatchExactlyAndFollowTheRule) {
  ASSERT_TRUE(generate("Work", "ed25519").ok);
  EXPECT_EQ(error(remove("work")),
            Json({{"kind", "other"}, {"message", "no key named work"}}));
  fs::copy_file(ssh() / "Work.pub", ssh() / "my key.pub");
  EXPECT_EQ(error(remove("my key"))["kind"], "invalidName");
  EXPECT_TRUE(fs::exists(ssh() / "my key.pub"));
  EXPECT_TRUE(fs::exists(ssh() / "Work"));
}

}  // namespace
