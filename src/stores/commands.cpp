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

// Resolves the application data folder, then runs `body(dir)` on the blocking pool. The command
// functions below are plain functions handing their closure over, never coroutines awaiting a
// closure temporary (which g++ 12 would destroy twice).
template <class Body>
asio::awaitable<Result<Json>> in_data_dir(Body body) {
  TV_CO_TRY(auto dir, app_data_dir());
  auto job = [dir, body = std::move(body)]() -> Result<Json> { return body(dir); };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

using Dir = std::filesystem::path;

asio::awaitable<Result<Json>> cmd_snippets_list() {
  return in_data_dir([](const Dir& dir) -> Result<Json> {
    TV_TRY(auto list, snippets_load(dir));
    return snippets_json(list);
  });
}

asio::awaitable<Result<Json>> cmd_snippets_save(Snippet snippet) {
  return in_data_dir([snippet = std::move(snippet)](const Dir& dir) -> Result<Json> {
    return changed(snippets_save_at(dir, snippet), snippets_json);
  });
}

asio::awaitable<Result<Json>> cmd_snippets_delete(std::string id) {
  return in_data_dir([id = std::move(id)](const Dir& dir) -> Result<Json> {
    return changed(snippets_delete_at(dir, id), snippets_json);
  });
}

asio::awaitable<Result<Json>> cmd_terminal_settings_get() {
  return in_data_dir([](const Dir& dir) -> Result<Json> {
    TV_TRY(auto settings, terminal_settings_read(dir));
    return terminal_settings_json(settings);
  });
}

asio::awaitable<Result<Json>> cmd_terminal_settings_set(TerminalSettings settings) {
  return in_data_dir([settings = std::move(settings)](const Dir& dir) -> Result<Json> {
    return changed(terminal_settings_set_at(dir, settings), terminal_settings_json);
  });
}

asio::awaitable<Result<Json>> cmd_hosts_meta_get() {
  return in_data_dir([](const Dir& dir) -> Result<Json> {
    TV_TRY(auto doc, hosts_meta_load(dir));
    return hosts_meta_json(doc);
  });
}

asio::awaitable<Result<Json>> cmd_hosts_meta_set_host(std::string alias, std::optional<HostMeta> meta) {
  return in_data_dir([alias = std::move(alias), meta = std::move(meta)](const Dir& dir) -> Result<Json> {
    return changed(hosts_meta_set_host_at(dir, alias, meta), hosts_meta_json);
  });
}

asio::awaitable<Result<Json>> cmd_hosts_meta_set_groups(HostGroupList groups) {
  return in_data_dir([groups = std::move(groups)](const Dir& dir) -> Result<Json> {
    return changed(hosts_meta_set_groups_at(dir, groups.groups), hosts_meta_json);
  });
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
