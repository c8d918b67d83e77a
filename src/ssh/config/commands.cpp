/*
 * Answers the page's requests for the hosts of the SSH config and for the known host keys. Each
 * command first works out its paths, returning early if that fails, then hands a job to
 * run_blocking so that file access stays off the calling coroutine. Nothing is cached between
 * calls: every request reads the files again, so edits made by other programs show up on the next
 * one.
 */
#include "ssh/config/commands.hpp"

#include "app/dispatcher.hpp"
#include "app/paths.hpp"
#include "app/text.hpp"
#include "ssh/config/config.hpp"
#include "ssh/known_hosts/files.hpp"

namespace tv {
namespace {

asio::awaitable<Result<Json>> cmd_ssh_hosts() {
  TV_CO_TRY(std::filesystem::path home, home_dir());
  auto job = [home]() -> Result<Json> {
    const std::filesystem::path path = ssh_config_path(home);
    const ParsedSshConfig config = ssh_config_load(path, home);
    const std::string local_user = default_ssh_user();
    Json hosts = Json::array();
    for (const auto& h : ssh_hosts_resolve(config, home, local_user)) hosts.push_back(ssh_host_json(h));
    Json out = Json::object();
    out["configPath"] = path_text(path);
    out["hosts"] = std::move(hosts);
    // Config warnings travel beside the hosts instead of failing the command, so the page can show
    // both.
    out["warnings"] = config.warnings;
    return out;
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_known_hosts_list() {
  TV_CO_TRY(std::filesystem::path home, home_dir());
  TV_CO_TRY(std::filesystem::path own, app_known_hosts_path());
  auto job = [home, own]() -> Result<Json> {
    TV_TRY(auto entries, known_hosts_load(own, user_known_hosts_path(home)));
    return known_host_entries_json(entries);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_known_hosts_remove(std::string id) {
  TV_CO_TRY(std::filesystem::path home, home_dir());
  TV_CO_TRY(std::filesystem::path own, app_known_hosts_path());
  // The paths and the id are captured by value, so the job does not depend on the coroutine's
  // variables.
  auto job = [home, own, id]() -> Result<Json> {
    TV_TRY(auto entries, known_hosts_remove(own, user_known_hosts_path(home), id));
    // Answers in the same form as known_hosts_list, so the page can refresh its list without a
    // second call.
    return known_host_entries_json(entries);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

}  // namespace

void register_ssh_config_commands(CommandTable& table) {
  table.add(async_command("ssh_hosts", cmd_ssh_hosts));
  table.add(async_command("known_hosts_list", cmd_known_hosts_list));
  table.add(async_command("known_hosts_remove", cmd_known_hosts_remove, Arg<std::string>{"id"}));
}

}  // namespace tv
