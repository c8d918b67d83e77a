// A sync pass over 1,000 items against the fake account service on loopback: the first upload,
// a pass with nothing changed, and one with 100 changed items; wall time and the process's peak
// memory. Printed, not asserted.
#include <sodium.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "api/client.hpp"
#include "app/runtime.hpp"
#include "app/uuid.hpp"
#include "peers/fake_account/fake_account.hpp"
#include "sync/engine/commands.hpp"
#include "sync/engine/engine.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double pass(const tv::RuntimePtr& rt, const char* what) {
  const auto t0 = Clock::now();
  auto r = wait(tv::cmd_sync_now(rt));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%-34s %7.3f s  %s  peak RSS %ld KiB\n", what, s, r ? "ok" : tv::error_display(r.error()).c_str(),
              peak_rss_kib());
  return s;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  tvpeers::FakeAccount fake;
  if (!fake.start()) return 1;
  char tmpl[] = "/tmp/tv-sync-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl, home = root / "home", data = root / "data";
  fs::create_directories(home / ".ssh");
  fs::create_directories(data);

  tv::AccountFile file;
  file.version = 1;
  file.server = fake.url();
  file.device_id = tv::uuid_v4();
  auto api = tv::api_client_new(file, std::nullopt);
  api->record.user = tv::AccountUser{"u-1", "ada@example.org", "Ada Lovelace", "ada"};
  api->tokens.access_token = tv::SecretString(fake.issue_session("u-1", file.device_id));
  auto rt = tv::sync_runtime_new(home, data, "bench", std::make_shared<NoKeychain>(), api,
                                 std::make_shared<tv::OwnWrites>());
  auto set = wait(tv::cmd_sync_setup(rt, "violet-harbor-engine-47-quartz"));
  if (!set) {
    std::printf("setup failed: %s\n", tv::error_display(set.error()).c_str());
    return 1;
  }

  constexpr int kItems = 1000;
  write(home / ".ssh" / "config", "Include conf.d/*\n");
  for (int i = 1; i < kItems; ++i) {
    write(home / ".ssh" / "conf.d" / ("h" + std::to_string(i)),
          "Host h" + std::to_string(i) + "\n  HostName h" + std::to_string(i) + ".example\n  User ops\n");
  }
  std::printf("items: %d config files\n", kItems);
  pass(rt, "first pass (1,000 uploads)");
  pass(rt, "nothing changed");
  for (int i = 1; i <= 100; ++i) {
    write(home / ".ssh" / "conf.d" / ("h" + std::to_string(i)), "Host h" + std::to_string(i) + "\n  Port 2222\n");
  }
  pass(rt, "100 changed");
  pass(rt, "nothing changed again");
  fake.stop();
  fs::remove_all(root);
  return 0;
}
