// The whole flow through the headless client, as the page drives it: a new host key is
// asked and accepted, the next connect asks nothing, and a terminal runs a command to its
// exit status; an encrypted key is asked for through the prompt while further calls go on.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ssh/keys/key_fixtures.hpp"
#include "ssh/ssh_fixture.hpp"

namespace tvtest {
namespace {

using tv::Json;

class CmdProcess {
 public:
  // With `err` the child's standard error goes to that file. The child has no controlling
  // terminal, as a program started from the desktop has none.
  explicit CmdProcess(const fs::path& err = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (!err.empty()) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e >= 0) ::dup2(e, 2);
      }
      ::execl(TV_CMD_PATH, TV_CMD_PATH, nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~CmdProcess() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_);
  }
  void send(const Json& j) {
    const std::string line = tv::json_compact(j) + "\n";
    EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The next output line that satisfies `pred`; lines before it are kept in `seen`.
  Json until(const std::function<bool(const Json&)>& pred, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        Json j = Json::parse(buf_.substr(0, nl));
        buf_.erase(0, nl + 1);
        seen.push_back(j);
        if (pred(j)) return j;
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char b[4096];
      ssize_t n = ::read(from_, b, sizeof b);
      if (n <= 0) return nullptr;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  int finish() {
    ::close(to_);
    to_ = -1;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::vector<Json> seen;

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

std::string unbase64(const std::string& b64) {
  std::string bin(b64.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), b64.data(), b64.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  bin.resize(len);
  return bin;
}

auto answer_of(int id) {
  return [id](const Json& j) { return j.contains("id") && j["id"] == id; };
}
auto on(const std::string& ch) {
  return [ch](const Json& j) { return j.contains("channel") && j["channel"] == ch; };
}

TEST_F(SshTest, HeadlessClientConnectsTrustsAndRunsATerminal) {
  host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
  CmdProcess cmd;
  cmd.send({{"id", 1}, {"cmd", "ssh_connect"}, {"args", {{"alias", "pk"}, {"onEvent", {{"$channel", "ev"}}}}}});
  Json hk = cmd.until([](const Json& j) { return j.contains("message") && j["message"]["type"] == "hostKey"; });
  ASSERT_TRUE(hk.is_object()) << "no hostKey prompt";
  cmd.send({{"id", 2}, {"cmd", "ssh_answer"},
            {"args", {{"promptId", hk["message"]["promptId"]}, {"answer", {{"accept", true}}}}}});
  Json first = cmd.until(answer_of(1));
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["value"]["created"], true);
  const fs::path own = data / "known_hosts";
  EXPECT_EQ(read_text(own), "\n" + peers->known_line(peers->main) + "\n");
  EXPECT_EQ(file_mode(own), 0600u);

  // A new connection to the now known host asks nothing.
  cmd.send({{"id", 3}, {"cmd", "ssh_disconnect"}, {"args", {{"sessionId", first["value"]["sessionId"]}}}});
  ASSERT_EQ(cmd.until(answer_of(3))["ok"], true);
  cmd.send({{"id", 4}, {"cmd", "ssh_connect"}, {"args", {{"alias", "pk"}, {"onEvent", {{"$channel", "ev2"}}}}}});
  Json second = cmd.until(answer_of(4));
  ASSERT_EQ(second["ok"], true) << second;
  EXPECT_EQ(second["value"]["created"], true);
  for (const auto& j : cmd.seen) {
    if (on("ev2")(j)) {
      EXPECT_EQ(j["message"]["type"], "stage") << j;
    }
  }

  cmd.send({{"id", 5}, {"cmd", "ssh_terminal_open"},
            {"args", {{"sessionId", second["value"]["sessionId"]}, {"cols", 80}, {"rows", 24},
                      {"onOutput", {{"$channel", "out"}}}}}});
  Json term = cmd.until(answer_of(5));
  ASSERT_EQ(term["ok"], true) << term;
  cmd.send({{"id", 6}, {"cmd", "ssh_terminal_write"}, {"args", {{"id", term["value"]}, {"data", "echo tv-$((40+2))\nexit 3\n"}}}});
  Json exit = cmd.until([](const Json& j) { return j.contains("message") && j["message"]["type"] == "exit"; });
  ASSERT_TRUE(exit.is_object());
  EXPECT_EQ(exit["message"], (Json{{"type", "exit"}, {"code", 3}}));
  std::string output;
  for (const auto& j : cmd.seen) {
    if (on("out")(j) && j.contains("bytes")) output += unbase64(j["bytes"]);
  }
  EXPECT_NE(output.find("tv-42"), std::string::npos) << output;
  EXPECT_EQ(cmd.finish(), 0);
}

// PEM and PKCS#8 keys under a passphrase: the passphrase comes through the prompt (a wrong one
// asks again), never from the program's own input, where the next call waits to be read.
TEST_F(SshTest, EncryptedPemKeysAskThroughThePromptAndLeaveTheInputAlone) {
  struct Case {
    const char* type;
    const char* format;
  };
  const std::vector<Case> cases = {{"rsa", "PEM"}, {"ecdsa", "PEM"}, {"rsa", "PKCS8"}, {"ecdsa", "PKCS8"}};
  trust(peers->main);
  for (const auto& k : cases) {
    const std::string name = std::string("id_") + k.type + "_" + k.format;
    ASSERT_TRUE(keygen(home / ".ssh" / name, k.type, peers->passphrase, "tv", k.format, k.type[0] == 'r' ? 2048 : 0));
    authorize(home / ".ssh" / (name + ".pub"));
    host(name, peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/" + name);
  }
  const fs::path err = home / "cmd-stderr.txt";
  CmdProcess cmd(err);
  int id = 1;
  for (const auto& k : cases) {
    const std::string name = std::string("id_") + k.type + "_" + k.format;
    SCOPED_TRACE(name);
    const int connect_id = id++;
    const std::string ev = "ev" + std::to_string(connect_id);
    cmd.send({{"id", connect_id}, {"cmd", "ssh_connect"}, {"args", {{"alias", name}, {"onEvent", {{"$channel", ev}}}}}});
    // Queued behind the connect: it must be read and answered as a call of its own.
    const int queued_id = id++;
    cmd.send({{"id", queued_id}, {"cmd", "ssh_hosts"}, {"args", Json::object()}});
    auto is_prompt = [&](bool retry) {
      return [ev, retry](const Json& j) {
        return j.contains("channel") && j["channel"] == ev && j["message"]["type"] == "passphrase" &&
               j["message"]["retry"] == retry;
      };
    };
    Json prompt, queued;
    cmd.until([&](const Json& j) {
      if (is_prompt(false)(j)) prompt = j["message"];
      if (answer_of(queued_id)(j)) queued = j;
      return prompt.is_object() && queued.is_object();
    }, 20000);
    ASSERT_TRUE(queued.is_object()) << "the call after the connect was never answered";
    EXPECT_EQ(queued["ok"], true) << queued;
    ASSERT_TRUE(prompt.is_object()) << "no passphrase prompt; the program wrote: " << read_text(err);
    EXPECT_EQ(prompt["keyPath"], (home / ".ssh" / name).string());

    cmd.send({{"id", id++}, {"cmd", "ssh_answer"},
              {"args", {{"promptId", prompt["promptId"]}, {"answer", {{"values", {"not it"}}}}}}});
    Json again = cmd.until(is_prompt(true));
    ASSERT_TRUE(again.is_object()) << "a wrong passphrase is asked again";
    cmd.send({{"id", id++}, {"cmd", "ssh_answer"},
              {"args", {{"promptId", again["message"]["promptId"]}, {"answer", {{"values", {peers->passphrase}}}}}}});
    Json done = cmd.until(answer_of(connect_id));
    ASSERT_TRUE(done.is_object());
    EXPECT_EQ(done["ok"], true) << done;
  }
  EXPECT_EQ(cmd.finish(), 0);
  EXPECT_EQ(read_text(err).find("pass phrase"), std::string::npos) << read_text(err);
  for (const auto& j : cmd.seen) {
    if (j.contains("id")) {
      EXPECT_EQ(j["ok"], true) << j;
    }
  }
}

}  // namespace
}  // namespace tvtest
