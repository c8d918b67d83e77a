#include "sync/engine/pass_child.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "sync/engine/task.hpp"
#include "sync/watch/sync_watchers.hpp"
#include "support/sandbox.hpp"

extern char** environ;

namespace tvtest {

namespace {

constexpr const char* kEnv = "TV_SYNC_PASS_CHILD";

fs::path hold_report(SimDevice& d) { return d.home.parent_path() / "pass-held"; }

// The background task as the program starts it, with its watchers.
[[noreturn]] void run_automatic(const tv::RuntimePtr& rt, std::shared_ptr<tv::OwnWrites> own,
                                std::chrono::milliseconds period) {
  tv::sync_task_times().period = period;
  tv::sync_task_times().local_edit_delay = std::chrono::milliseconds(100);
  auto watchers = std::make_shared<tv::SyncWatchers>();
  watchers->debounce = std::chrono::milliseconds(100);
  const tv::SyncFolders folders{rt->engine->homeDir, rt->engine->appDataDir};
  std::weak_ptr<tv::TriggerChannel> channel = rt->trigger;
  rt->watchers_ensure = [watchers, folders, own, channel] {
    tv::sync_watchers_ensure(*watchers, folders, own, [channel](tv::SyncTrigger t) {
      if (auto c = channel.lock()) c->send(static_cast<std::uint8_t>(t));
    });
  };
  tv::spawn_detached(tv::sync_watch_task(rt, rt->trigger));
  for (;;) ::pause();
}

}  // namespace

int run_pass_child_if_asked() {
  const char* spec_path = std::getenv(kEnv);
  if (!spec_path) return -1;
  nlohmann::json spec;
  {
    std::ifstream in(spec_path);
    spec = nlohmann::json::parse(in, nullptr, false);
  }
  if (!spec.is_object()) return 90;
  tv::set_ui_locale(tv::kEnglish);
  tv::AccountFile file;
  file.version = 1;
  file.server = spec["url"].get<std::string>();
  file.device_id = spec["deviceId"].get<std::string>();
  const fs::path data = spec["data"].get<std::string>();
  auto api = tv::api_client_new(std::move(file), data / "account.json");
  {
    std::lock_guard lock(api->account_mu);
    const auto& u = spec["user"];
    api->record.user = tv::AccountUser{u["id"], u["email"], u["name"], u["nickname"]};
  }
  {
    std::lock_guard lock(api->token_mu);
    api->tokens.access_token = tv::SecretString(spec["token"].get<std::string>());
    api->tokens.access_expires_at.reset();
  }
  api->account_generation.fetch_add(1);
  auto keys = std::make_shared<MemKeyStore>();
  for (const auto& [k, v] : spec["keys"].items()) (void)keys->set(k, v.get<std::string>());
  auto own = std::make_shared<tv::OwnWrites>();
  auto rt = tv::sync_runtime_new(fs::path(spec["home"].get<std::string>()), data, spec["name"].get<std::string>(),
                                 keys, api, own);
  if (spec.value("automatic", false)) run_automatic(rt, own, std::chrono::milliseconds(spec.value("period", 400)));
  auto done = run_async(tv::cmd_sync_now(rt));
  std::_Exit(done ? 0 : 1);
}

pid_t spawn_pass(SimDevice& d, const PassOptions& options) {
  nlohmann::json spec;
  spec["automatic"] = options.automatic;
  spec["period"] = options.period.count();
  spec["url"] = d.fake.url();
  spec["deviceId"] = d.api->account().device_id;
  spec["home"] = d.home.string();
  spec["data"] = d.data.string();
  spec["name"] = d.name;
  const auto u = d.fake.user(d.user_id);
  spec["user"] = {{"id", u->id}, {"email", u->email}, {"name", u->name}, {"nickname", u->nickname}};
  {
    std::lock_guard lock(d.api->token_mu);
    spec["token"] = std::string(d.api->tokens.access_token->view());
  }
  spec["keys"] = nlohmann::json::object();
  for (const auto& [k, v] : d.keys->entries()) spec["keys"][k] = v;
  const fs::path path = d.home.parent_path() / "pass-child.json";
  {
    std::ofstream out(path);
    out << spec.dump();
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kEnv) + "=" + path.string());
  std::error_code ec;
  fs::remove(hold_report(d), ec);
  if (!options.hold_at.empty()) {
    env.push_back("TV_HOLD_AT=" + options.hold_at);
    env.push_back("TV_HOLD_REPORT=" + hold_report(d).string());
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

int wait_pass(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void kill_pass(pid_t pid) {
  ::kill(pid, SIGKILL);
  (void)wait_pass(pid);
}

std::optional<std::string> held_at(SimDevice& d) {
  std::error_code ec;
  if (!fs::exists(hold_report(d), ec)) return std::nullopt;
  std::string text = read_text(hold_report(d));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool pass_ended(pid_t pid, int* status) {
  int raw = 0;
  if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
  if (status) *status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
  return true;
}

bool wait_held(SimDevice& d, pid_t pid, std::chrono::milliseconds limit) {
  bool ended = false;
  const bool done = wait_for([&] {
    if (held_at(d)) return true;
    // Looked at without reaping: the caller still waits for or kills the child.
    siginfo_t info{};
    ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    return ended;
  }, limit);
  return done && !ended && held_at(d).has_value();
}

}  // namespace tvtest
