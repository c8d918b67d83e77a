// Sync passes against the fake account service on loopback (in this process, no proxy between).
// For each size, one account: computer A lays out that many config files (~/.ssh/config and
// includes) and uploads them, then passes with nothing changed and with 100 changed files; a new
// computer B unlocks the vault and takes its first sync (everything received), then passes with
// nothing changed and policy changes of one item. Wall times (medians of the rounds), the CPU
// time of the process, how often each pass wrote log.json, and the load average. Printed, not
// asserted.
//   tv-bench-sync-pass [sizes, comma-separated] [rounds]   (defaults 1000,4096 and 3)
#include <fcntl.h>
#include <sodium.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/uuid.hpp"
#include "peers/fake_account/fake_account.hpp"
#include "sync/engine/commands.hpp"
#include "sync/engine/engine.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "violet-harbor-engine-47-quartz";

class NoKeychain final : public tv::KeyStore {
 public:
  tv::Result<std::optional<tv::SecretString>> get(std::string_view) override { return std::optional<tv::SecretString>{}; }
  tv::Status set(std::string_view, std::string_view) override { return {}; }
  tv::Status remove(std::string_view) override { return {}; }
};

template <class T>
T wait(asio::awaitable<T> a) {
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  auto task = [](asio::awaitable<T> a, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
    p->set_value(co_await std::move(a));
  };
  asio::co_spawn(tv::runtime().executor(), task(std::move(a), p), asio::detached);
  return f.get();
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Counts the times log.json is put in place in one sync folder (it is replaced whole, by rename).
class LogWrites {
 public:
  explicit LogWrites(const fs::path& folder) {
    fs::create_directories(folder);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~LogWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The writes since the last call.
  long take() {
    long n = 0;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t got = fd_ >= 0 ? ::read(fd_, buf, sizeof buf) : -1;
      if (got <= 0) break;
      for (char* p = buf; p < buf + got;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len > 0 && std::strcmp(ev->name, "log.json") == 0) ++n;
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return n;
  }

 private:
  int fd_ = -1;
};

// A small file written and flushed to disk, as a sync write of one item is: the median of a few.
// A pass that writes thousands of files waits on this more than on anything it computes.
double fsync_ms(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<double> ms;
  for (int i = 0; i < 31; ++i) {
    const fs::path p = folder / ("probe-" + std::to_string(i));
    const auto t0 = Clock::now();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const std::string bytes(100, 'x');
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  fs::remove_all(folder);
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct Computer {
  fs::path home, data;
  tv::RuntimePtr rt;
  std::unique_ptr<LogWrites> log_writes;
};

Computer computer(tvpeers::FakeAccount& fake, const fs::path& root, const std::string& user, const std::string& name) {
  Computer c{root / "home", root / "data", nullptr, nullptr};
  fs::create_directories(c.home / ".ssh");
  fs::create_directories(c.data);
  tv::AccountFile file;
  file.version = 1;
  file.server = fake.url();
  file.device_id = tv::uuid_v4();
  auto api = tv::api_client_new(file, std::nullopt);
  const auto u = fake.user(user);
  api->record.user = tv::AccountUser{u->id, u->email, u->name, u->nickname};
  api->tokens.access_token = tv::SecretString(fake.issue_session(user, file.device_id));
  c.rt = tv::sync_runtime_new(c.home, c.data, name, std::make_shared<NoKeychain>(), api,
                              std::make_shared<tv::OwnWrites>());
  c.log_writes = std::make_unique<LogWrites>(c.data / "sync" / user);
  return c;
}

struct Timed {
  double wall = 0, cpu = 0;
  long log_writes = 0;
  bool ok = false;
};

template <class F>
Timed timed(Computer& c, F&& run) {
  c.log_writes->take();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  Timed t;
  t.ok = run();
  t.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  t.cpu = cpu_seconds() - cpu0;
  t.log_writes = c.log_writes->take();
  return t;
}

Timed pass(Computer& c) {
  return timed(c, [&] {
    auto r = wait(tv::cmd_sync_now(c.rt));
    if (!r) std::printf("  pass failed: %s\n", tv::error_display(r.error()).c_str());
    return static_cast<bool>(r);
  });
}

void print(const char* what, const std::vector<Timed>& runs) {
  std::vector<double> wall, cpu;
  long writes = 0;
  bool ok = true;
  for (const auto& r : runs) {
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
    writes = std::max(writes, r.log_writes);
    ok = ok && r.ok;
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("  %-36s %8.3f s  (cpu %7.3f s, %zu run%s, min %.3f max %.3f)  log.json written %ld×%s\n", what,
              wall[wall.size() / 2], cpu[cpu.size() / 2], runs.size(), runs.size() == 1 ? "" : "s", wall.front(),
              wall.back(), writes, ok ? "" : "  FAILED");
}

void lay_out(const fs::path& home, int items) {
  write(home / ".ssh" / "config", "Include conf.d/*\n");
  for (int i = 1; i < items; ++i) {
    // Zero-padded, so the files are read in the order they are numbered.
    char name[32];
    std::snprintf(name, sizeof name, "h%05d", i);
    write(home / ".ssh" / "conf.d" / name,
          std::string("Host ") + name + "\n  HostName " + name + ".example\n  User ops\n");
  }
}

bool run_size(tvpeers::FakeAccount& fake, const fs::path& root, int items, int rounds) {
  const std::string user = "bench-" + std::to_string(items);
  fake.add_user(tvpeers::FakeUser{user, user + "@example.org", "Bench", user, 100});
  std::printf("%d items (config files), load average %s; a small file written and fsynced: %.2f ms\n", items,
              load_average().c_str(), fsync_ms(root / "probe"));

  Computer a = computer(fake, root / ("a-" + std::to_string(items)), user, "pc-a");
  auto set = wait(tv::cmd_sync_setup(a.rt, kPassword));
  if (!set) {
    std::printf("  setup failed: %s\n", tv::error_display(set.error()).c_str());
    return false;
  }
  lay_out(a.home, items);
  print("A: first pass (all uploaded)", {pass(a)});
  std::vector<Timed> idle;
  for (int r = 0; r < rounds; ++r) idle.push_back(pass(a));
  print("A: nothing changed", idle);
  for (int i = 1; i <= 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "h%05d", i);
    write(a.home / ".ssh" / "conf.d" / name, std::string("Host ") + name + "\n  Port 2222\n");
  }
  print("A: 100 changed", {pass(a)});

  std::vector<Timed> first, unchanged, this_pc_only, back_to_sync;
  for (int r = 0; r < rounds; ++r) {
    Computer b = computer(fake, root / ("b-" + std::to_string(items) + "-" + std::to_string(r)), user, "pc-b");
    auto unlocked = wait(tv::cmd_sync_unlock(b.rt, std::string(kPassword), std::nullopt));
    if (!unlocked) {
      std::printf("  unlock failed: %s\n", tv::error_display(unlocked.error()).c_str());
      return false;
    }
    first.push_back(pass(b));
    unchanged.push_back(pass(b));
    // One item's policy, there and back: each call answers the whole status.
    for (const char* p : {"thisPcOnly", "sync"}) {
      (p[0] == 't' ? this_pc_only : back_to_sync).push_back(timed(b, [&] {
        auto r = wait(tv::cmd_sync_set_policy(b.rt, "sshConfig", "conf.d/h00002", p));
        if (!r) std::printf("  policy failed: %s\n", tv::error_display(r.error()).c_str());
        return static_cast<bool>(r);
      }));
    }
  }
  print("B: first sync (all received)", first);
  print("B: nothing changed", unchanged);
  print("B: one item to \"this PC only\"", this_pc_only);
  print("B: the same item back to \"sync\"", back_to_sync);
  std::printf("  peak RSS %ld KiB, load average %s; a small file written and fsynced: %.2f ms\n", peak_rss_kib(),
              load_average().c_str(), fsync_ms(root / "probe"));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  tv::set_ui_locale(tv::kEnglish);
  std::vector<int> sizes{1000, 4096};
  if (argc > 1) {
    sizes.clear();
    std::stringstream in(argv[1]);
    for (std::string s; std::getline(in, s, ',');) sizes.push_back(std::atoi(s.c_str()));
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  tvpeers::FakeAccount fake;
  if (!fake.start()) return 1;
  char tmpl[] = "/tmp/tv-sync-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  bool ok = true;
  for (int n : sizes) ok = run_size(fake, root, n, rounds) && ok;
  fake.stop();
  fs::remove_all(root);
  return ok ? 0 : 1;
}
