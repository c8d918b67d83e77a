#pragma once
// Shared set-up of the SSH tests: the real peers, a ~/.ssh/config naming them, and calls
// that run in the background so the test can answer prompts meanwhile.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "peers/ssh_peers.hpp"
#include "ssh/session/connection.hpp"
#include "ssh/state.hpp"
#include "ssh/session/connect.hpp"
#include "ssh/session/terminal.hpp"
#include "support/sandbox.hpp"

namespace tvtest {

class SshTest : public Sandbox {
 protected:
  void SetUp() override {
    peers = &tvpeers::SshPeers::get();
    // The runtime's timer reactor (its epoll, eventfd and timerfd) lives as long as the
    // process; whichever test first arms a timer would otherwise seem to leak it.
    { asio::steady_timer warm(tv::runtime().executor()); }
    // Counted before the application starts, and compared once it has ended: what it opens
    // while it runs (its HTTP clients, the watchers its sync task starts when it gets to
    // them) is its own, but nothing of it may outlive it.
    fds_at_start_ = open_fds();
    Sandbox::SetUp();
    if (!peers->ok) GTEST_SKIP() << "SSH peers did not start: " << peers->why;
    saved_agent_ = std::getenv("SSH_AUTH_SOCK") ? std::getenv("SSH_AUTH_SOCK") : "";
    ::unsetenv("SSH_AUTH_SOCK");
    fs::create_directories(home / ".ssh");
    fs::copy_file(peers->key_plain, home / ".ssh/id_plain");
    fs::copy_file(peers->key_enc, home / ".ssh/id_enc");
    fs::copy_file(peers->key_stranger, home / ".ssh/id_stranger");
    fs::copy_file(peers->key_stranger.string() + ".pub", home / ".ssh/id_stranger.pub");
  }
  void TearDown() override {
    if (peers && peers->ok) {
      // Nothing may outlive a test: connections, connect threads, prompts.
      if (auto st = state()) {
        std::vector<std::uint32_t> ids;
        {
          std::lock_guard lock(st->sessions_mu);
          for (auto& [id, s] : st->sessions) ids.push_back(id);
        }
        for (auto id : ids) call("ssh_disconnect", {{"sessionId", id}});
      }
      EXPECT_TRUE(wait_for([] { return tv::SshConnection::live_threads() == 0; })) << "an I/O thread is left";
      EXPECT_TRUE(wait_for([] { return tv::ssh_connect_threads_alive() == 0; })) << "a connect thread is left";
      EXPECT_EQ(state()->prompts->size(), 0u) << "a prompt is left";
      // An ended session lets go of its connection while the program runs on, not when it quits.
      EXPECT_TRUE(wait_for([] { return tv::SshConnection::live_connections() == 0; }))
          << "a connection is kept after its session ended (" << tv::SshConnection::live_connections() << " alive)";
      end_app();
      EXPECT_TRUE(wait_for([&] { return open_fds() <= fds_at_start_; })) << "a socket or file is left open (sshd " << peers->main.port << "): " << fd_list();
      tv::ssh_timeouts().tcp_connect_ms = 15000;
      tv::ssh_timeouts().handshake_ms = 30000;
    }
    if (!saved_agent_.empty()) ::setenv("SSH_AUTH_SOCK", saved_agent_.c_str(), 1);
    Sandbox::TearDown();
  }

  std::shared_ptr<tv::SshState> state() { return app().states.get<tv::SshState>(); }

  // The account the key user logs in as: the server writes as it.
  struct PkUser {
    uid_t uid = 0;
    gid_t gid = 0;
    fs::path home;
  };
  std::optional<PkUser> pk_user() const {
    const passwd* pw = ::getpwnam(peers->pk_user.c_str());
    if (!pw) return std::nullopt;
    return PkUser{pw->pw_uid, pw->pw_gid, fs::canonical(pw->pw_dir)};
  }
  // A fresh folder named after `prefix` in the key user's home, owned by that user.
  fs::path pk_user_folder(const PkUser& user, const std::string& prefix) {
    static std::atomic<int> n{0};
    fs::path folder = user.home / (prefix + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(folder);
    fs::create_directory(folder);
    own(folder);
    return folder;
  }
  // Gives what the test made to the key user, so the server may change it (root only).
  void own(const fs::path& p) {
    if (::geteuid() != 0) return;
    auto user = pk_user();
    if (!user) return;
    ::lchown(p.c_str(), user->uid, user->gid);
    if (fs::is_directory(fs::symlink_status(p)))
      for (auto& e : fs::recursive_directory_iterator(p)) ::lchown(e.path().c_str(), user->uid, user->gid);
  }

  // One Host block; `extra` holds further lines ("IdentityFile ...").
  void host(const std::string& alias, int port, const std::string& user, const std::string& extra = "") {
    config_ += "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n  User " + user + "\n";
    std::string e = extra;
    std::size_t at;
    while (!e.empty()) {
      at = e.find('\n');
      config_ += "  " + e.substr(0, at) + "\n";
      e = at == std::string::npos ? "" : e.substr(at + 1);
    }
    write_text(home / ".ssh/config", config_);
  }

  // Lets the key user sign in with the key whose public line is in `pub`.
  void authorize(const fs::path& pub) {
    std::string line = read_text(pub);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const fs::path file = peers->dir / "authorized" / peers->pk_user;
    write_text(file, read_text(file) + line + "\n");
  }

  // Trusts `d`'s host key in ~/.ssh/known_hosts so that no host-key prompt comes.
  void trust(const tvpeers::Sshd& d) {
    std::string t = read_text(home / ".ssh/known_hosts");
    write_text(home / ".ssh/known_hosts", t + peers->known_line(d) + "\n");
  }

  std::future<tv::Answer> start(const std::string& name, tv::Json args,
                                std::vector<std::pair<std::string, tv::ChannelPtr>> channels = {}) {
    return std::async(std::launch::async, [this, name, args, channels] { return call(name, args, channels); });
  }

  std::future<tv::Answer> connect(const std::string& alias, RecordingChannel& ev) {
    return start("ssh_connect", {{"alias", alias}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev.channel()}});
  }

  // Waits for the n-th message (0-based) and returns it.
  tv::Json event(RecordingChannel& ev, std::size_t n) {
    if (!ev.wait_messages(n + 1)) return nullptr;
    return ev.messages()[n];
  }

  bool answer(const tv::Json& prompt, tv::Json ans) {
    auto a = call("ssh_answer", {{"promptId", prompt["promptId"]}, {"answer", ans}});
    return a.ok && a.value == true;
  }

  static tv::Json result(std::future<tv::Answer>& f) {
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no answer";
    auto a = f.get();
    return a.ok ? tv::Json{{"ok", a.value}} : tv::Json{{"err", a.value}};
  }

  // Connects alias "pk" to the main sshd with the plain key (host key already trusted) and
  // stores the session id in `sid`.
  void connect_pk(std::uint32_t& sid) {
    host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
    trust(peers->main);
    RecordingChannel ev;
    auto a = call("ssh_connect", {{"alias", "pk"}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev.channel()}});
    ASSERT_TRUE(a.ok) << a.value;
    sid = a.value["sessionId"].get<std::uint32_t>();
  }

  // Connects to a scripted server (its key recorded, keyboard-interactive answered); 0 on failure.
  std::uint32_t connect_scripted(const tvpeers::Scripted& s, const std::string& alias) {
    host(alias, s.port, "someone");
    write_text(home / ".ssh/known_hosts",
               "[127.0.0.1]:" + std::to_string(s.port) + " " + peers->other.host_key + "\n");
    RecordingChannel ev;
    auto f = connect(alias, ev);
    EXPECT_TRUE(answer(event(ev, 2), {{"values", {"any"}}}));
    tv::Json r = result(f);
    EXPECT_TRUE(r.contains("ok")) << r;
    return r.contains("ok") ? r["ok"]["sessionId"].get<std::uint32_t>() : 0;
  }

  static std::string kind(const tv::Json& r) {
    return r.contains("err") && r["err"].is_object() ? r["err"]["kind"].get<std::string>() : "";
  }

  // A channel that outlives the test body (terminal pumps may still deliver until TearDown
  // has ended the sessions).
  RecordingChannel& chan() {
    kept_.push_back(std::make_unique<RecordingChannel>());
    return *kept_.back();
  }

  tvpeers::SshPeers* peers = nullptr;

 private:
  static std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }

  static std::string fd_list() {
    std::string out;
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(e.path(), ec).string();
      out += e.path().filename().string() + "->" + target + " ";
      if (target.rfind("socket:[", 0) == 0) {
        const std::string inode = target.substr(8, target.size() - 9);
        for (const char* table : {"/proc/net/unix", "/proc/net/tcp", "/proc/net/tcp6"}) {
          std::istringstream in(read_text(table));
          std::string line;
          while (std::getline(in, line))
            if (line.find(" " + inode + " ") != std::string::npos || line.ends_with(" " + inode)) out += "[" + line + "] ";
        }
      }
    }
    return out;
  }

  std::string config_;
  std::size_t fds_at_start_ = 0;
  std::vector<std::unique_ptr<RecordingChannel>> kept_;
  std::string saved_agent_;
};

}  // namespace tvtest
