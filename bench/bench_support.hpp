#pragma once
// What the native benchmarks share: the test sshd of tests/peers with a HOME whose
// ~/.ssh/config names it as host "pk" (plain key, host key known), the back end driven like
// the page drives it, and small helpers for figures.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/channel.hpp"
#include "app/dispatcher.hpp"
#include "peers/ssh_peers.hpp"

namespace tvbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct BenchEnv {
  tvpeers::SshPeers* peers = nullptr;
  fs::path home;
  fs::path config;  // ~/.ssh/config, for OpenSSH's tools too
  std::shared_ptr<tv::App> app;
};

// Starts the peers, lays out HOME and builds the back end; prints why and returns null when
// the peers did not start.
BenchEnv* bench_env();

// Calls a command as the page would and waits for its answer. Channel arguments are
// {"$channel": NAME}, resolved from `chans`.
tv::Answer call(const std::string& name, tv::Json args, std::vector<std::pair<std::string, tv::ChannelPtr>> chans = {});

// ssh_connect of host "pk"; the session id, or -1 (the failure printed).
long connect_pk();

// A channel whose page takes every message at once; counts the bytes and sees the exit.
struct Sink {
  tv::ChannelPtr channel;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
};
Sink sink();

double median(std::vector<double> v);
double seconds_since(Clock::time_point t0);
// Runs argv (no shell) to its end; its wall time in seconds.
double timed_run(const std::vector<std::string>& argv);

}  // namespace tvbench
