// Transfer benchmark, run by hand (not part of the test run): one large file uploaded and
// downloaded with transfer_start over an SFTP session of the suite's sshd, beside OpenSSH's
// sftp on the same sshd with the same key and cipher, runs interleaved, medians compared; and
// the same file copied on the local disk beside cp. Prints figures and the peak memory of
// this process (which holds the whole back end); asserts nothing.
//
//   tv-bench-transfer [MiB (1024)] [rounds (3)]

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "peers/ssh_peers.hpp"
#include "ssh/state.hpp"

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

// Runs one job to its end; its final event.
tv::Json transfer(const tv::Json& request) {
  auto done = std::make_shared<std::promise<tv::Json>>();
  auto ch = std::make_shared<tv::Channel>("ev");
  std::weak_ptr<tv::Channel> weak = ch;
  ch->set_wakeup([weak, done] {
    auto c = weak.lock();
    if (!c) return;
    auto msgs = c->take();
    for (auto& m : msgs) {
      tv::Json j = tv::Json::parse(m.data);
      if (j["type"] == "done" || j["type"] == "failed") done->set_value(j);
    }
    c->delivered(msgs.size());
  });
  auto a = call("transfer_start", {{"request", request}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ch}});
  if (!a.ok) return a.value;
  return done->get_future().get();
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

double seconds_of(const std::function<bool()>& f, bool& ok) {
  const auto t0 = Clock::now();
  ok = f() && ok;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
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

  auto ev = std::make_shared<tv::Channel>("ev");
  auto c = call("ssh_connect", {{"alias", "pk"}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev}});
  if (!c.ok) {
    std::fprintf(stderr, "connect failed: %s\n", tv::json_compact(c.value).c_str());
    return 1;
  }
  const std::uint32_t sid = c.value["sessionId"];
  // The cipher our session runs, so OpenSSH is asked for the same one.
  std::string cipher;
  {
    auto handle = g_app->states.get<tv::SshState>()->session_get(sid)->handle;
    tv::SshConnection::Step<std::string> step = [](ssh_session s) -> std::optional<tv::Result<std::string>> {
      if (!s) return tv::Result<std::string>(tv::AppError::other("closed"));
      const char* name = ssh_get_cipher_out(s);
      return tv::Result<std::string>(std::string(name ? name : ""));
    };
    auto job = [handle, step]() -> asio::awaitable<std::string> {
      auto r = co_await handle->call<std::string>(step);
      co_return r ? *r : std::string();
    };
    cipher = asio::co_spawn(tv::runtime().executor(), job, asio::use_future).get();
  }

  // The file, on this machine's disk; the remote side is the same disk under the SSH user.
  const fs::path local = peers.dir / "bench-local";
  const fs::path remote = fs::path(peers.dir) / "bench-remote";
  fs::create_directories(local / "down");
  fs::create_directories(remote);
  ::chmod(peers.dir.c_str(), 0755);
  const fs::path file = local / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 gen(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t i = 0; i < mib; ++i) {
      for (auto& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const double bytes = static_cast<double>(mib) * 1048576.0;
  tvpeers::run({"chown", "-R", peers.pk_user, remote.string()});
  ::chmod(local.c_str(), 0777);
  ::chmod((local / "down").c_str(), 0777);
  ::chmod(file.c_str(), 0644);

  const std::string sftp_base = "sftp -q -F " + (home / ".ssh/config").string() + " -o BatchMode=yes -o Ciphers=" +
                                cipher + " -b - pk";
  auto openssh = [&](const std::string& batch) { return tvpeers::run({"sh", "-c", sftp_base}, {}, batch).code == 0; };
  auto clear_remote = [&] {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(remote)) fs::remove_all(e.path(), ec);
  };
  auto clear_down = [&] {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(local / "down")) fs::remove_all(e.path(), ec);
  };
  // The remote file that downloads read.
  const fs::path remote_src = remote.parent_path() / "bench-remote-src.bin";
  fs::copy_file(file, remote_src, fs::copy_options::overwrite_existing);
  ::chmod(remote_src.c_str(), 0644);

  std::vector<double> up_ours, up_theirs, down_ours, down_theirs, cp_ours, cp_theirs;
  bool ok = true;
  const long rss0 = max_rss_kib();
  for (int r = 0; r < rounds; ++r) {
    clear_remote();
    up_ours.push_back(seconds_of(
        [&] {
          auto e = transfer({{"from", {{"kind", "local"}}}, {"to", {{"kind", "sftp"}, {"sessionId", sid}}},
                             {"sources", {file.string()}}, {"destDir", remote.string()}, {"mode", "copy"}});
          if (e["type"] != "done") std::fprintf(stderr, "upload: %s\n", tv::json_compact(e).c_str());
          return e["type"] == "done";
        },
        ok));
    clear_remote();
    up_theirs.push_back(seconds_of([&] { return openssh("put " + file.string() + " " + remote.string() + "/\n"); }, ok));
    clear_remote();
    clear_down();
    down_ours.push_back(seconds_of(
        [&] {
          auto e = transfer({{"from", {{"kind", "sftp"}, {"sessionId", sid}}}, {"to", {{"kind", "local"}}},
                             {"sources", {remote_src.string()}}, {"destDir", (local / "down").string()},
                             {"mode", "copy"}});
          if (e["type"] != "done") std::fprintf(stderr, "download: %s\n", tv::json_compact(e).c_str());
          return e["type"] == "done";
        },
        ok));
    clear_down();
    down_theirs.push_back(
        seconds_of([&] { return openssh("get " + remote_src.string() + " " + (local / "down").string() + "/\n"); }, ok));
    clear_down();
    cp_ours.push_back(seconds_of(
        [&] {
          auto e = transfer({{"from", {{"kind", "local"}}}, {"to", {{"kind", "local"}}}, {"sources", {file.string()}},
                             {"destDir", (local / "down").string()}, {"mode", "copy"}});
          return e["type"] == "done";
        },
        ok));
    clear_down();
    cp_theirs.push_back(
        seconds_of([&] { return tvpeers::run({"cp", file.string(), (local / "down").string() + "/"}).code == 0; }, ok));
    clear_down();
  }
  const long rss1 = max_rss_kib();
  auto rate = [&](const std::vector<double>& v) { return bytes / median(v) / 1048576.0; };
  std::printf("file of %llu MiB, cipher %s, %d interleaved rounds, medians:\n", static_cast<unsigned long long>(mib),
              cipher.c_str(), rounds);
  std::printf("  upload:   transfer_start %.1f MiB/s, OpenSSH sftp put %.1f MiB/s, ratio %.2f\n", rate(up_ours),
              rate(up_theirs), rate(up_ours) / rate(up_theirs));
  std::printf("  download: transfer_start %.1f MiB/s, OpenSSH sftp get %.1f MiB/s, ratio %.2f\n", rate(down_ours),
              rate(down_theirs), rate(down_ours) / rate(down_theirs));
  std::printf("  local:    transfer_start %.1f MiB/s, cp %.1f MiB/s, ratio %.2f\n", rate(cp_ours), rate(cp_theirs),
              rate(cp_ours) / rate(cp_theirs));
  std::printf("  peak memory of the back end: max RSS %ld KiB (%+ld KiB during the transfers)\n", rss1, rss1 - rss0);
  if (!ok) std::printf("  (some runs failed; see above)\n");
  call("ssh_disconnect", {{"sessionId", sid}});
  std::error_code ec;
  fs::remove_all(local, ec);
  fs::remove_all(remote, ec);
  fs::remove(remote_src, ec);
  return ok ? 0 : 1;
}
