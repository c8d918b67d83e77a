/*
 * Prepares one environment per process and drives the back end inside the benchmark itself: HOME
 * and its SSH files come first, then the app is created and its states registered. call() wraps a
 * request in a promise and blocks until the dispatcher answers, and connect_pk() goes through it
 * to open a session. A Sink plays the page's end of a channel, draining it from the wakeup
 * callback. call() uses the result of bench_env() directly, so a benchmark checks that for null
 * before its first call.
 */
#include "bench_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

namespace tvbench {

BenchEnv* bench_env() {
  static BenchEnv env;
  static bool ready = false;
  // Set only after the last step below, so a call after a failed start goes through the steps
  // again.
  if (ready) return &env;
  auto& peers = tvpeers::SshPeers::get();
  if (!peers.ok) {
    std::fprintf(stderr, "peers did not start: %s\n", peers.why.c_str());
    return nullptr;
  }
  env.peers = &peers;
  env.home = peers.dir / "bench-home";
  fs::create_directories(env.home / ".ssh");
  ::setenv("HOME", env.home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (env.home / ".local/share").c_str(), 1);
  ::unsetenv("SSH_AUTH_SOCK");
  fs::copy_file(peers.key_plain, env.home / ".ssh/id_plain", fs::copy_options::overwrite_existing);
  env.config = env.home / ".ssh/config";
  std::ofstream(env.config) << "Host pk\n  HostName 127.0.0.1\n  Port " << peers.main.port << "\n  User " << peers.pk_user
                            << "\n  IdentityFile " << (env.home / ".ssh/id_plain").string() << "\n  UserKnownHostsFile "
                            << (env.home / ".ssh/known_hosts").string() << "\n";
  std::ofstream(env.home / ".ssh/known_hosts") << peers.known_line(peers.main) << "\n";
  env.app = std::make_shared<tv::App>();
  // Posted work runs at once on the posting thread, since no main loop runs here.
  env.app->post_main = [](std::function<void()> fn) { fn(); };
  tv::app_register_states(*env.app);
  ready = true;
  return &env;
}

tv::Answer call(const std::string& name, tv::Json args, std::vector<std::pair<std::string, tv::ChannelPtr>> chans) {
  // Shared because a promise cannot be copied along with the callback. The answer must come
  // exactly once: a second set_value throws, and with none the wait below never ends.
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
  tv::dispatch_command(*bench_env()->app, std::move(c));
  return p->get_future().get();
}

long connect_pk() {
  auto ev = std::make_shared<tv::Channel>("ev");
  auto a = call("ssh_connect", {{"alias", "pk"}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev}});
  if (!a.ok) {
    std::fprintf(stderr, "connect failed: %s\n", tv::json_compact(a.value).c_str());
    return -1;
  }
  return a.value["sessionId"].get<long>();
}

Sink sink() {
  Sink s;
  s.channel = std::make_shared<tv::Channel>("sink");
  // The channel keeps this callback, so a strong pointer in it would be a cycle that never frees
  // the channel.
  std::weak_ptr<tv::Channel> weak = s.channel;
  s.channel->set_wakeup([weak, bytes = s.bytes, exited = s.exited] {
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
  return s;
}

// Needs at least one value. An even count gives the upper of the middle two: 1, 2, 3, 4 gives
// index 2, so 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double timed_run(const std::vector<std::string>& argv) {
  const auto t0 = Clock::now();
  tvpeers::run(argv);
  return seconds_since(t0);
}

}  // namespace tvbench
