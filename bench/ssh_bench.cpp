// SSH benchmarks, run by hand (not part of the test run):
//   connect: median time of ssh_connect + ssh_disconnect beside `ssh -o BatchMode=yes host true`;
//   terminal: bytes/s of a remote `cat` of 256 MiB through ssh_terminal_open into a channel that
//   takes everything at once, beside `ssh -tt` running the same command in the same PTY mode
//   (and plain `ssh host cat` without a PTY), with peak memory.
// Starts its own sshd (tests/peers). Prints figures; asserts nothing.

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench_support.hpp"

namespace {

using namespace tvbench;

long max_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int term_rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  BenchEnv* env = bench_env();
  if (!env) return 1;
  const std::string cfg = env->config.string();

  // ---- connect ----
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    const long sid = connect_pk();
    ours.push_back(seconds_since(t0) * 1000);
    if (sid < 0) return 1;
    call("ssh_disconnect", {{"sessionId", sid}});
    theirs.push_back(timed_run({"ssh", "-F", cfg, "-o", "BatchMode=yes", "pk", "true"}) * 1000);
  }
  const double mo = median(ours), mt = median(theirs);
  std::printf("connect median over %d: ssh_connect %.1f ms, ssh BatchMode %.1f ms, ratio %.2f\n", rounds, mo, mt,
              mo / mt);

  // ---- terminal output ----
  const std::uint64_t size = 256ull << 20;
  const fs::path file = env->peers->dir / "bench-256m";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (int i = 0; i < 256; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  ::chmod(file.c_str(), 0644);
  ::chmod(env->peers->dir.c_str(), 0755);
  const long sid = connect_pk();
  if (sid < 0) return 1;
  const long rss0 = max_rss_kib();
  // Raw mode so the bytes pass the PTY unchanged, on both sides.
  const std::string command = "stty raw -echo; exec cat " + file.string();
  std::vector<double> ours_mib, tty_mib, plain_mib;
  std::uint64_t got = 0;
  for (int r = 0; r < term_rounds; ++r) {
    Sink out = sink();
    auto t = call("ssh_terminal_open", {{"sessionId", sid}, {"cols", 80}, {"rows", 24}, {"onOutput", {{"$channel", "o"}}}},
                  {{"o", out.channel}});
    // The count starts once the shell is quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t prompt = *out.bytes;
    const auto t0 = Clock::now();
    call("ssh_terminal_write", {{"id", t.value}, {"data", command + "\n"}});
    while (!*out.exited) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double secs = seconds_since(t0);
    got = *out.bytes - prompt;
    ours_mib.push_back(static_cast<double>(got) / secs / 1048576.0);
    const double tty = timed_run({"sh", "-c", "ssh -tt -F " + cfg + " -o BatchMode=yes pk '" + command + "' >/dev/null"});
    tty_mib.push_back(static_cast<double>(size) / tty / 1048576.0);
    const double plain =
        timed_run({"sh", "-c", "ssh -F " + cfg + " -o BatchMode=yes pk cat " + file.string() + " >/dev/null"});
    plain_mib.push_back(static_cast<double>(size) / plain / 1048576.0);
  }
  const long rss1 = max_rss_kib();
  const double o = median(ours_mib), tty = median(tty_mib), plain = median(plain_mib);
  std::printf("terminal cat 256 MiB, median of %d: ours %.1f MiB/s (%llu bytes), ssh -tt same PTY mode %.1f MiB/s, "
              "ratio %.2f; (ssh without PTY %.1f MiB/s); peak memory %+ld KiB (max RSS %ld KiB)\n",
              term_rounds, o, static_cast<unsigned long long>(got), tty, o / tty, plain, rss1 - rss0, rss1);
  call("ssh_disconnect", {{"sessionId", sid}});
  fs::remove(file);
  return 0;
}
