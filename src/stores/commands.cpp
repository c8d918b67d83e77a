// The eight catalogue commands: arguments, then the application data folder, then the body on
// the blocking pool. Every successful change wakes the sync task.
#include "stores/commands.hpp"

#include "app/dispatcher.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/sync_trigger.hpp"
#include "stores/hosts_meta.hpp"
#include "stores/snippets.hpp"
#include "stores/terminal_settings.hpp"

namespace tv {
namespace {

// Sends the local-edit trigger after a body that changed its file.
template <class T, class ToJson>
Result<Json> changed(Result<T> r, ToJson to_json) {
  if (!r) return std::move(r).error();
  send_sync_trigger(SyncTrigger::LocalEdit);
  return to_json(*r);
}

asio::awaitable<Result<Json>> cmd_snippets_list() {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir]() -> Result<Json> {
    TV_TRY(auto list, snippets_load(dir));
    return snippets_json(list);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_snippets_save(Snippet snippet) {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir, snippet = std::move(snippet)]() -> Result<Json> {
    return changed(snippets_save_at(dir, snippet), snippets_json);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_snippets_delete(std::string id) {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir, id = std::move(id)]() -> Result<Json> {
    return changed(snippets_delete_at(dir, id), snippets_json);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_terminal_settings_get() {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir]() -> Result<Json> {
    TV_TRY(auto settings, terminal_settings_read(dir));
    return terminal_settings_json(settings);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_terminal_settings_set(TerminalSettings settings) {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir, settings = std::move(settings)]() -> Result<Json> {
    return changed(terminal_settings_set_at(dir, settings), terminal_settings_json);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_hosts_meta_get() {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir]() -> Result<Json> {
    TV_TRY(auto doc, hosts_meta_load(dir));
    return hosts_meta_json(doc);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_hosts_meta_set_host(std::string alias, std::optional<HostMeta> meta) {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir, alias = std::move(alias), meta = std::move(meta)]() -> Result<Json> {
    return changed(hosts_meta_set_host_at(dir, alias, meta), hosts_meta_json);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_hosts_meta_set_groups(HostGroupList groups) {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir, groups = std::move(groups)]() -> Result<Json> {
    return changed(hosts_meta_set_groups_at(dir, groups.groups), hosts_meta_json);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

}  // namespace

void register_stores_commands(CommandTable& table) {
  table.add(async_command("snippets_list", cmd_snippets_list));
  table.add(async_command("snippets_save", cmd_snippets_save, Arg<Snippet>{"snippet"}));
  table.add(async_command("snippets_delete", cmd_snippets_delete, Arg<std::string>{"id"}));
  table.add(async_command("terminal_settings_get", cmd_terminal_settings_get));
  table.add(async_command("terminal_settings_set", cmd_terminal_settings_set, Arg<TerminalSettings>{"settings"}));
  table.add(async_command("hosts_meta_get", cmd_hosts_meta_get));
  table.add(async_command("hosts_meta_set_host", cmd_hosts_meta_set_host, Arg<std::string>{"alias"},
                          OptArg<HostMeta>{"meta"}));
  table.add(async_command("hosts_meta_set_groups", cmd_hosts_meta_set_groups, Arg<HostGroupList>{"groups"}));
}

}  // namespace tv
