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

extern char** environ;

namespace tvtest {

namespace {

constexpr const char* kEnv = "TV_SYNC_PASS_CHILD";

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
  auto rt = tv::sync_runtime_new(fs::path(spec["home"].get<std::string>()), data, spec["name"].get<std::string>(),
                                 keys, api, std::make_shared<tv::OwnWrites>());
  auto done = run_async(tv::cmd_sync_now(rt));
  std::_Exit(done ? 0 : 1);
}

pid_t spawn_pass(SimDevice& d) {
  nlohmann::json spec;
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

}  // namespace tvtest
