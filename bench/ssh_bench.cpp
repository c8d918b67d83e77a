// SSH benchmarks, run by hand (not part of the test run):
//   connect: median time of ssh_connect + ssh_disconnect beside `ssh -o BatchMode=yes host true`;
//   terminal: bytes/s of a remote `cat` of 256 MiB through ssh_terminal_open into a channel that
//   takes everything at once, beside `ssh host cat FILE >/dev/null`, with peak memory.
// Starts its own sshd (tests/peers). Prints figures; asserts nothing.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "peers/ssh_peers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::shared_ptr<tv::App> g_app;

tv::Answer call(const std::string& name, tv::Json args, std::vector<std::pair<std::string, tv::ChannelPtr>> chans = {}) {
  auto p = std::make_shared<std::promise<tv::Answer>>();
  tv::CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.respond = [p](tv::Answer a) { p->set_value(std::move(a)); };
  c.open_channel = [chans](const tv::Json& v, std::string& reason) -> tv::ChannelPtr {
    for (auto& [n, ch] : chans)
      if (v.is_object() && v.value("$channel", "") == n) return ch;
    reason = "no such channel";
    return nullptr;
  };
  tv::dispatch_command(*g_app, std::move(c));
  return p->get_future().get();
}

// A channel whose page takes every message at once.
tv::ChannelPtr sink(std::uint64_t* bytes, bool* exited) {
  auto ch = std::make_shared<tv::Channel>("sink");
  std::weak_ptr<tv::Channel> weak = ch;
  ch->set_wakeup([weak, bytes, exited] {
    auto c = weak.lock();
    if (!c) return;
    auto msgs = c->take();
    for (auto& m : msgs) {
      if (m.binary) {
        *bytes += m.data.size();
      } else if (m.data.find("\"exit\"") != std::string::npos) {
        *exited = true;
      }
    }
    c->delivered(msgs.size());
  });
  return ch;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long max_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  auto& peers = tvpeers::SshPeers::get();
  if (!peers.ok) {
    std::fprintf(stderr, "peers did not start: %s\n", peers.why.c_str());
    return 1;
  }
  const fs::path home = peers.dir / "bench-home";
  fs::create_directories(home / ".ssh");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::unsetenv("SSH_AUTH_SOCK");
  fs::copy_file(peers.key_plain, home / ".ssh/id_plain", fs::copy_options::overwrite_existing);
  const std::string cfg = "Host pk\n  HostName 127.0.0.1\n  Port " + std::to_string(peers.main.port) + "\n  User " +
                          peers.pk_user + "\n  IdentityFile " + (home / ".ssh/id_plain").string() +
                          "\n  UserKnownHostsFile " + (home / ".ssh/known_hosts").string() + "\n";
  std::ofstream(home / ".ssh/config") << cfg;
  std::ofstream(home / ".ssh/known_hosts") << peers.known_line(peers.main) << "\n";

  g_app = std::make_shared<tv::App>();
  g_app->post_main = [](std::function<void()> fn) { fn(); };
  tv::app_register_states(*g_app);

  // ---- connect ----
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    auto ev = std::make_shared<tv::Channel>("ev");
    const auto t0 = Clock::now();
    auto a = call("ssh_connect", {{"alias", "pk"}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev}});
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!a.ok) {
      std::fprintf(stderr, "connect failed: %s\n", tv::json_compact(a.value).c_str());
      return 1;
    }
    call("ssh_disconnect", {{"sessionId", a.value["sessionId"]}});
    const auto t1 = Clock::now();
    tvpeers::run({"ssh", "-F", (home / ".ssh/config").string(), "-o", "BatchMode=yes", "pk", "true"});
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
  }
  const double mo = median(ours), mt = median(theirs);
  std::printf("connect median over %d: ssh_connect %.1f ms, ssh BatchMode %.1f ms, ratio %.2f\n", rounds, mo, mt,
              mo / mt);

  // ---- terminal output ----
  const std::uint64_t size = 256ull << 20;
  const fs::path file = peers.dir / "bench-256m";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (int i = 0; i < 256; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  ::chmod(file.c_str(), 0644);
  ::chmod(peers.dir.c_str(), 0755);
  auto ev = std::make_shared<tv::Channel>("ev");
  auto c = call("ssh_connect", {{"alias", "pk"}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev}});
  const long rss0 = max_rss_kib();
  std::uint64_t got = 0;
  bool exited = false;
  auto out = sink(&got, &exited);
  auto t = call("ssh_terminal_open",
                {{"sessionId", c.value["sessionId"]}, {"cols", 80}, {"rows", 24}, {"onOutput", {{"$channel", "o"}}}},
                {{"o", out}});
  // Raw mode so the bytes pass the PTY unchanged; the count starts once the shell is quiet.
  call("ssh_terminal_write", {{"id", t.value}, {"data", "stty raw -echo; exec cat " + file.string() + "\n"}});
  const auto t0 = Clock::now();
  while (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const long rss1 = max_rss_kib();
  const auto t1 = Clock::now();
  tvpeers::run({"sh", "-c", "ssh -F " + (home / ".ssh/config").string() + " -o BatchMode=yes pk cat " + file.string() +
                                " >/dev/null"});
  const double ssh_secs = std::chrono::duration<double>(Clock::now() - t1).count();
  // The same through a PTY on OpenSSH's side, to tell the PTY's own cost from ours.
  const auto t2 = Clock::now();
  tvpeers::run({"sh", "-c", "ssh -tt -F " + (home / ".ssh/config").string() + " -o BatchMode=yes pk 'stty raw -echo; cat " +
                                file.string() + "' >/dev/null"});
  const double tty_secs = std::chrono::duration<double>(Clock::now() - t2).count();
  std::printf("(ssh -tt through a PTY: %.1f MiB/s)\n", static_cast<double>(size) / tty_secs / 1048576.0);
  const double ours_bps = static_cast<double>(got) / secs, theirs_bps = static_cast<double>(size) / ssh_secs;
  std::printf("terminal cat 256 MiB: %.1f MiB/s (%llu bytes), ssh cat %.1f MiB/s, ratio %.2f, peak memory %+ld KiB "
              "(max RSS %ld KiB)\n",
              ours_bps / 1048576.0, static_cast<unsigned long long>(got), theirs_bps / 1048576.0, ours_bps / theirs_bps,
              rss1 - rss0, rss1);
  call("ssh_disconnect", {{"sessionId", c.value["sessionId"]}});
  fs::remove(file);
  return 0;
}
