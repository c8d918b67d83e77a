// Transfer benchmark, run by hand (not part of the test run). Over an SFTP session of the
// suite's sshd, beside OpenSSH's sftp on the same sshd with the same key and cipher, runs
// interleaved and medians compared:
//   - one large file uploaded and downloaded with transfer_start, and copied on the local disk
//     beside cp, with the peak memory of this process (which holds the whole back end);
//   - the same up and down through a relay that adds 20 ms of round trip (a file of `slow MiB`);
//   - folders of many small files up and down beside `sftp -r` (on loopback, and a smaller one
//     through the relay);
//   - a very large file up and down (`flat GiB`), with the resident memory of this process
//     sampled all along: the source is sparse and the copy's blocks are freed while it is
//     written, so the run needs no disk space of that size.
// Prints figures; asserts nothing.
//
//   tv-bench-transfer [MiB (1024)] [rounds (3)] [slow MiB (256)] [small files (1000,10000)] [flat GiB (10)]
//                     [small files at 20 ms (500)]
// A size of 0 leaves that part out.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "delay_relay.hpp"
#include "ssh/state.hpp"

namespace {

namespace fs = std::filesystem;
using tvbench::call;
using tvbench::median;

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
  if (!a.ok) return {{"type", "failed"}, {"error", a.value}};
  return done->get_future().get();
}

long max_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double seconds_of(const std::function<bool()>& f, bool& ok) {
  const auto t0 = tvbench::Clock::now();
  ok = f() && ok;
  return tvbench::seconds_since(t0);
}

// Up- and downloads of one file through host `alias`, ours and OpenSSH's interleaved.
struct Rates {
  double up_ours, up_theirs, down_ours, down_theirs;
};

struct Setup {
  fs::path home, local, remote, file, remote_src;
  std::string cipher;
};

// Every file of a tree made an hour old.
void age_tree(const fs::path& top) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  if (fs::is_regular_file(top)) fs::last_write_time(top, old);
  if (!fs::is_directory(top)) return;
  for (auto& e : fs::recursive_directory_iterator(top))
    if (e.is_regular_file()) fs::last_write_time(e.path(), old);
}

bool clear(const fs::path& dir) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path(), ec);
  return true;
}

std::string cipher_of(std::uint32_t sid) {
  auto handle = tvbench::bench_env()->app->states.get<tv::SshState>()->session_get(sid)->handle;
  tv::SshConnection::Step<std::string> step = [](ssh_session s) -> std::optional<tv::Result<std::string>> {
    if (!s) return tv::Result<std::string>(tv::AppError::other("closed"));
    const char* name = ssh_get_cipher_out(s);
    return tv::Result<std::string>(std::string(name ? name : ""));
  };
  auto job = [handle, step]() -> asio::awaitable<std::string> {
    auto r = co_await handle->call<std::string>(step);
    co_return r ? *r : std::string();
  };
  return asio::co_spawn(tv::runtime().executor(), job, asio::use_future).get();
}

long connect(const std::string& alias) {
  auto ev = std::make_shared<tv::Channel>("ev");
  auto c = call("ssh_connect", {{"alias", alias}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev}});
  if (!c.ok) {
    std::fprintf(stderr, "connect %s failed: %s\n", alias.c_str(), tv::json_compact(c.value).c_str());
    return -1;
  }
  return c.value["sessionId"].get<long>();
}

Rates measure(const Setup& st, const std::string& alias, std::uint32_t sid, const fs::path& file,
              const fs::path& remote_src, double bytes, int rounds, bool& ok) {
  const std::string sftp_base = "sftp -q -F " + (st.home / ".ssh/config").string() +
                                " -o BatchMode=yes -o Ciphers=" + st.cipher + " -b - " + alias;
  auto openssh = [&](const std::string& batch) { return tvpeers::run({"sh", "-c", sftp_base}, {}, batch).code == 0; };
  auto job = [&](tv::Json from, tv::Json to, const fs::path& source, const fs::path& dest) {
    auto e = transfer({{"from", from}, {"to", to}, {"sources", {source.string()}}, {"destDir", dest.string()},
                       {"mode", "copy"}});
    if (e["type"] != "done") std::fprintf(stderr, "transfer: %s\n", tv::json_compact(e).c_str());
    return e["type"] == "done";
  };
  const tv::Json local = {{"kind", "local"}}, remote = {{"kind", "sftp"}, {"sessionId", sid}};
  const fs::path down = st.local / "down";
  std::vector<double> uo, ut, dow, dt;
  for (int r = 0; r < rounds; ++r) {
    clear(st.remote);
    uo.push_back(seconds_of([&] { return job(local, remote, file, st.remote); }, ok));
    clear(st.remote);
    ut.push_back(seconds_of([&] { return openssh("put " + file.string() + " " + st.remote.string() + "/\n"); }, ok));
    clear(st.remote);
    clear(down);
    dow.push_back(seconds_of([&] { return job(remote, local, remote_src, down); }, ok));
    clear(down);
    dt.push_back(seconds_of([&] { return openssh("get " + remote_src.string() + " " + down.string() + "/\n"); }, ok));
    clear(down);
  }
  auto rate = [&](const std::vector<double>& v) { return bytes / median(v) / 1048576.0; };
  return {rate(uo), rate(ut), rate(dow), rate(dt)};
}

void print(const char* what, const Rates& r) {
  std::printf("  %s upload:   transfer_start %.1f MiB/s, OpenSSH sftp put %.1f MiB/s, ratio %.2f\n", what, r.up_ours,
              r.up_theirs, r.up_ours / r.up_theirs);
  std::printf("  %s download: transfer_start %.1f MiB/s, OpenSSH sftp get %.1f MiB/s, ratio %.2f\n", what,
              r.down_ours, r.down_theirs, r.down_ours / r.down_theirs);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

long voluntary_switches(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_nvcsw;
}

// One folder of small files up and down, ours and OpenSSH's `sftp -r` in turns (which goes
// first alternates by round): medians of the wall times and of the voluntary context switches
// per file (ours: this whole process; OpenSSH's: its sftp and ssh processes).
struct SmallRun {
  int files = 0, rounds = 0;
  double up_ours = 0, up_theirs = 0, down_ours = 0, down_theirs = 0;           // seconds
  double up_cs_ours = 0, up_cs_theirs = 0, down_cs_ours = 0, down_cs_theirs = 0;  // per file
  double connect = 0;  // OpenSSH's sftp with an empty batch: its connect, which our session has done
};

SmallRun measure_small(const Setup& st, const std::string& alias, const tv::Json& remote, int files, int rounds,
                       bool& ok) {
  const fs::path folder = st.local / ("small-" + std::to_string(files));
  fs::create_directories(folder);
  const std::string four(4096, 's');
  for (int i = 0; i < files; ++i) std::ofstream(folder / ("f" + std::to_string(i))) << four;
  const fs::path remote_folder = st.remote.parent_path() / ("bench-remote-small-" + std::to_string(files));
  std::error_code ec;
  fs::remove_all(remote_folder, ec);
  fs::copy(folder, remote_folder, fs::copy_options::recursive);
  tvpeers::run({"chmod", "-R", "a+rX", remote_folder.string()});
  // Written long before it is fetched, as files mostly are: a file of the last second is read twice.
  age_tree(remote_folder);
  const fs::path down = st.local / "down";
  const std::string sftp_base = "sftp -q -F " + (st.home / ".ssh/config").string() +
                                " -o BatchMode=yes -o Ciphers=" + st.cipher + " -b - " + alias;
  const tv::Json local = {{"kind", "local"}};
  // Seconds and voluntary switches of one run.
  struct Cost {
    double s;
    long cs;
  };
  auto ours = [&](tv::Json from, tv::Json to, const fs::path& source, const fs::path& dest) {
    const long cs0 = voluntary_switches(RUSAGE_SELF);
    const auto t0 = tvbench::Clock::now();
    auto e = transfer({{"from", from}, {"to", to}, {"sources", {source.string()}}, {"destDir", dest.string()},
                       {"mode", "copy"}});
    const double s = tvbench::seconds_since(t0);
    if (e["type"] != "done") {
      std::fprintf(stderr, "transfer: %s\n", tv::json_compact(e).c_str());
      ok = false;
    }
    return Cost{s, voluntary_switches(RUSAGE_SELF) - cs0};
  };
  auto theirs = [&](const std::string& batch) {
    const long cs0 = voluntary_switches(RUSAGE_CHILDREN);
    const auto t0 = tvbench::Clock::now();
    if (tvpeers::run({"sh", "-c", sftp_base}, {}, batch).code != 0) ok = false;
    const double s = tvbench::seconds_since(t0);
    return Cost{s, voluntary_switches(RUSAGE_CHILDREN) - cs0};
  };
  std::vector<double> uo, ut, dow, dt, uco, uct, dco, dct, conn;
  auto keep = [&](std::vector<double>& t, std::vector<double>& cs, Cost c) {
    t.push_back(c.s);
    cs.push_back(static_cast<double>(c.cs) / files);
  };
  for (int r = 0; r < rounds; ++r) {
    conn.push_back(theirs("").s);
    for (int turn = 0; turn < 2; ++turn) {
      clear(st.remote);
      if ((turn == 0) == (r % 2 == 0)) {
        keep(uo, uco, ours(local, remote, folder, st.remote));
      } else {
        keep(ut, uct, theirs("put -r " + folder.string() + " " + st.remote.string() + "/\n"));
      }
    }
    clear(st.remote);
    for (int turn = 0; turn < 2; ++turn) {
      clear(down);
      if ((turn == 0) == (r % 2 == 0)) {
        keep(dow, dco, ours(remote, local, remote_folder, down));
      } else {
        keep(dt, dct, theirs("get -r " + remote_folder.string() + " " + down.string() + "/\n"));
      }
    }
    clear(down);
  }
  fs::remove_all(remote_folder, ec);
  fs::remove_all(folder, ec);
  return {files,       rounds,      median(uo),  median(ut),  median(dow), median(dt),
          median(uco), median(uct), median(dco), median(dct), median(conn)};
}

void print_small(const char* where, const SmallRun& r) {
  const double n = r.files;
  std::printf("%s, a folder of %d files of 4 KiB, %d interleaved rounds, medians (ratio: OpenSSH's time / ours):\n",
              where, r.files, r.rounds);
  std::printf("   upload:   transfer_start %.0f files/s, OpenSSH sftp put -r %.0f files/s, ratio %.2f (%.2f without"
              " its connect); voluntary switches per file %.1f vs %.1f\n",
              n / r.up_ours, n / r.up_theirs, r.up_theirs / r.up_ours, (r.up_theirs - r.connect) / r.up_ours,
              r.up_cs_ours, r.up_cs_theirs);
  std::printf("   download: transfer_start %.0f files/s, OpenSSH sftp get -r %.0f files/s, ratio %.2f (%.2f without"
              " its connect); voluntary switches per file %.1f vs %.1f\n",
              n / r.down_ours, n / r.down_theirs, r.down_theirs / r.down_ours,
              (r.down_theirs - r.connect) / r.down_ours, r.down_cs_ours, r.down_cs_theirs);
  std::printf("   (OpenSSH's connect: %.2f s, the median of an empty batch in the same rounds)\n", r.connect);
}

// A file of `mib` MiB that does not compress.
void make_file(const fs::path& p, std::uint64_t mib) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 gen(7);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t i = 0; i < mib; ++i) {
    for (auto& v : block) v = gen();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  out.close();
  ::chmod(p.c_str(), 0644);
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Samples this process's resident memory while a transfer runs and frees the blocks of the
// copy being written, so a transfer of many GiB needs no disk space of that size.
class FlatRun {
 public:
  explicit FlatRun(fs::path dest) : dest_(std::move(dest)), before_(rss_kib()), peak_(before_) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        peak_ = std::max(peak_.load(), rss_kib());
        const int fd = ::open(dest_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          struct stat st {};
          if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, st.st_size);
          }
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~FlatRun() { end(); }
  void end() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  long before() const { return before_; }
  long peak() const { return peak_.load(); }

 private:
  fs::path dest_;
  long before_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t slow_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
  // A comma-separated list of folder sizes.
  std::vector<int> small_counts;
  for (std::string list = argc > 4 ? argv[4] : "1000,10000"; !list.empty();) {
    const auto comma = list.find(',');
    const int n = std::atoi(list.substr(0, comma).c_str());
    if (n > 0) small_counts.push_back(n);
    list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
  }
  const std::uint64_t flat_gib = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 10;
  const int slow_small_files = argc > 6 ? std::atoi(argv[6]) : 500;
  const std::string load_before = load_average();
  auto* env = tvbench::bench_env();
  if (!env) return 1;
  auto& peers = *env->peers;
  Setup st;
  st.home = env->home;
  // The same sshd again through the relay, as host "pk-slow".
  tvbench::DelayRelay relay(peers.main.port, std::chrono::milliseconds(10));
  std::ofstream(env->config, std::ios::app)
      << "Host pk-slow\n  HostName 127.0.0.1\n  Port " << relay.port() << "\n  User " << peers.pk_user
      << "\n  IdentityFile " << (st.home / ".ssh/id_plain").string() << "\n  UserKnownHostsFile "
      << (st.home / ".ssh/known_hosts").string() << "\n";
  std::ofstream(st.home / ".ssh/known_hosts", std::ios::app)
      << "[127.0.0.1]:" << relay.port() << " " << peers.main.host_key << "\n";
  const long sid = connect("pk");
  if (sid < 0) return 1;
  // The cipher our session runs, so OpenSSH is asked for the same one.
  st.cipher = cipher_of(static_cast<std::uint32_t>(sid));

  // The files, on this machine's disk; the remote side is the same disk under the SSH user.
  st.local = peers.dir / "bench-local";
  st.remote = peers.dir / "bench-remote";
  fs::create_directories(st.local / "down");
  fs::create_directories(st.remote);
  ::chmod(peers.dir.c_str(), 0755);
  tvpeers::run({"chown", "-R", peers.pk_user, st.remote.string()});
  st.file = st.local / "big.bin";
  make_file(st.file, mib);
  st.remote_src = peers.dir / "bench-remote-src.bin";
  fs::copy_file(st.file, st.remote_src, fs::copy_options::overwrite_existing);
  ::chmod(st.remote_src.c_str(), 0644);
  age_tree(st.remote_src);

  bool ok = true;
  const long rss0 = max_rss_kib();
  Rates direct{};
  if (mib > 0)
    direct = measure(st, "pk", static_cast<std::uint32_t>(sid), st.file, st.remote_src,
                     static_cast<double>(mib) * 1048576.0, rounds, ok);
  std::vector<double> cp_ours, cp_theirs;
  const fs::path down = st.local / "down";
  for (int r = 0; mib > 0 && r < rounds; ++r) {
    clear(down);
    cp_ours.push_back(seconds_of(
        [&] {
          auto e = transfer({{"from", {{"kind", "local"}}}, {"to", {{"kind", "local"}}}, {"sources", {st.file.string()}},
                             {"destDir", down.string()}, {"mode", "copy"}});
          return e["type"] == "done";
        },
        ok));
    clear(down);
    cp_theirs.push_back(seconds_of([&] { return tvpeers::run({"cp", st.file.string(), down.string() + "/"}).code == 0; }, ok));
  }
  clear(down);
  const long rss1 = max_rss_kib();

  Rates slow{};
  const fs::path slow_file = st.local / "slow.bin", slow_src = peers.dir / "bench-remote-slow.bin";
  const long slow_sid = connect("pk-slow");
  if (slow_sid >= 0 && slow_mib > 0) {
    make_file(slow_file, slow_mib);
    fs::copy_file(slow_file, slow_src, fs::copy_options::overwrite_existing);
    ::chmod(slow_src.c_str(), 0644);
    slow = measure(st, "pk-slow", static_cast<std::uint32_t>(slow_sid), slow_file, slow_src,
                   static_cast<double>(slow_mib) * 1048576.0, rounds, ok);
  }

  // Many small files: folders of 4 KiB files up and down, beside sftp -r, interleaved rounds.
  std::vector<SmallRun> smalls;
  const tv::Json remote_pk = {{"kind", "sftp"}, {"sessionId", sid}};
  for (const int n : small_counts) smalls.push_back(measure_small(st, "pk", remote_pk, n, rounds, ok));
  SmallRun slow_small;
  if (slow_sid >= 0 && slow_small_files > 0) {
    const tv::Json slow_remote = {{"kind", "sftp"}, {"sessionId", slow_sid}};
    slow_small = measure_small(st, "pk-slow", slow_remote, slow_small_files, std::max(1, std::min(rounds, 3)), ok);
  }

  // One very large file each way, memory sampled all along.
  struct Flat {
    double rate = 0;
    long before = 0, peak = 0, after = 0;
    bool ok = false;
  } flat_up, flat_down;
  if (flat_gib > 0) {
    const std::uint64_t size = flat_gib << 30;
    const fs::path up_src = st.local / "flat.bin", down_src = peers.dir / "bench-remote-flat.bin";
    for (const auto& p : {up_src, down_src}) {
      std::ofstream(p).close();
      fs::resize_file(p, size);
      ::chmod(p.c_str(), 0644);
    }
    const tv::Json local = {{"kind", "local"}}, remote = {{"kind", "sftp"}, {"sessionId", sid}};
    auto run = [&](tv::Json from, tv::Json to, const fs::path& source, const fs::path& dest_dir) {
      Flat f;
      FlatRun sampler(dest_dir / source.filename());
      const auto t0 = tvbench::Clock::now();
      auto e = transfer({{"from", from}, {"to", to}, {"sources", {source.string()}}, {"destDir", dest_dir.string()},
                         {"mode", "copy"}});
      f.rate = static_cast<double>(size) / tvbench::seconds_since(t0) / 1048576.0;
      sampler.end();
      f.ok = e["type"] == "done";
      if (!f.ok) std::fprintf(stderr, "transfer: %s\n", tv::json_compact(e).c_str());
      f.before = sampler.before();
      f.peak = sampler.peak();
      f.after = rss_kib();
      return f;
    };
    clear(st.remote);
    flat_up = run(local, remote, up_src, st.remote);
    clear(st.remote);
    clear(down);
    flat_down = run(remote, local, down_src, down);
    clear(down);
    std::error_code ec;
    fs::remove(up_src, ec);
    fs::remove(down_src, ec);
    ok = ok && flat_up.ok && flat_down.ok;
  }

  const double bytes = static_cast<double>(mib) * 1048576.0;
  auto rate = [&](const std::vector<double>& v) { return bytes / median(v) / 1048576.0; };
  std::printf("cipher %s, %d interleaved rounds, medians; load average before: %s, after: %s\n", st.cipher.c_str(),
              rounds, load_before.c_str(), load_average().c_str());
  if (mib > 0) {
    std::printf("loopback, a file of %llu MiB:\n", static_cast<unsigned long long>(mib));
    print("", direct);
    std::printf("   local copy: transfer_start %.1f MiB/s, cp %.1f MiB/s, ratio %.2f\n", rate(cp_ours), rate(cp_theirs),
                rate(cp_ours) / rate(cp_theirs));
    std::printf("  peak memory of the back end: max RSS %ld KiB (%+ld KiB during these transfers)\n", rss1, rss1 - rss0);
  }
  if (slow_sid >= 0 && slow_mib > 0) {
    std::printf("through a relay adding 20 ms of round trip, a file of %llu MiB:\n",
                static_cast<unsigned long long>(slow_mib));
    print("", slow);
  }
  for (const auto& r : smalls) print_small("loopback", r);
  if (slow_small.files > 0) print_small("through the relay (20 ms of round trip)", slow_small);
  if (flat_gib > 0) {
    std::printf("a file of %llu GiB (one run each way), resident memory of the back end before / at the peak / after:\n",
                static_cast<unsigned long long>(flat_gib));
    for (const auto& [what, f] : {std::pair{"upload:  ", flat_up}, std::pair{"download:", flat_down}}) {
      std::printf("   %s %.1f MiB/s; RSS %.1f / %.1f / %.1f MiB (peak - before %+.1f MiB)\n", what, f.rate,
                  f.before / 1024.0, f.peak / 1024.0, f.after / 1024.0, (f.peak - f.before) / 1024.0);
    }
  }
  if (!ok) std::printf("  (some runs failed; see above)\n");
  std::fflush(stdout);
  call("ssh_disconnect", {{"sessionId", sid}});
  if (slow_sid >= 0) call("ssh_disconnect", {{"sessionId", slow_sid}});
  // The I/O threads say goodbye to the server; the process may end only after them.
  for (int i = 0; i < 500 && tv::SshConnection::live_threads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::error_code ec;
  fs::remove_all(st.local, ec);
  fs::remove_all(st.remote, ec);
  fs::remove(st.remote_src, ec);
  fs::remove(slow_src, ec);
  return ok ? 0 : 1;
}
