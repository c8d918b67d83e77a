/*
 * Connects the command names of the table to the organization functions. Each handler receives the
 * shared runtime and its decoded arguments, fetches the engine, which fails when sync is
 * unavailable, and then awaits the function that does the work. No handler checks its arguments or
 * takes a lock; both are left to the functions called.
 */
#include "vault/org/commands.hpp"

#include "vault/org/engine.hpp"
#include "vault/org/keys.hpp"
#include "vault/org/listing.hpp"
#include "vault/org/membership.hpp"

namespace tv {
namespace {

using RuntimePtr = std::shared_ptr<OrgRuntime>;

asio::awaitable<Result<Json>> cmd_org_list(RuntimePtr rt) {
  TV_CO_TRY(OrgEnginePtr engine, org_runtime_engine(*rt));
  co_return co_await org_list(engine);
}

// The commands that take one organization id and nothing else.
template <auto Body>
asio::awaitable<Result<Json>> by_org(RuntimePtr rt, std::string org_id) {
  // Body is a template argument, so each command gets its own plain function with this signature
  // and needs no hand-written wrapper. The engine is fetched first: without one, even a malformed
  // id gives the sync-unavailable error.
  TV_CO_TRY(OrgEnginePtr engine, org_runtime_engine(*rt));
  co_return co_await Body(engine, std::move(org_id));
}

asio::awaitable<Result<Json>> cmd_org_vault_sync(RuntimePtr rt, std::string org_id,
                                                 std::optional<std::vector<MemberApproval>> approve) {
  TV_CO_TRY(OrgEnginePtr engine, org_runtime_engine(*rt));
  // A named list: g++ 12 destroys a conditional's temporary twice inside a co_await.
  std::vector<MemberApproval> list;
  // A call without `approve` and one with an empty list act the same: both pass an empty list on.
  if (approve) list = std::move(*approve);
  co_return co_await org_vault_sync(engine, std::move(org_id), std::move(list));
}

asio::awaitable<Result<Json>> cmd_org_key_add(RuntimePtr rt, std::string org_id, std::string key_name) {
  TV_CO_TRY(OrgEnginePtr engine, org_runtime_engine(*rt));
  co_return co_await org_key_add(engine, std::move(org_id), std::move(key_name));
}

// Same scheme as by_org, for the commands that also name an item.
template <auto Body>
asio::awaitable<Result<Json>> by_item(RuntimePtr rt, std::string org_id, std::string item_id) {
  TV_CO_TRY(OrgEnginePtr engine, org_runtime_engine(*rt));
  co_return co_await Body(engine, std::move(org_id), std::move(item_id));
}

}  // namespace

// The state and the arguments are listed in the order of the handler's parameters. For by_item
// both ids are strings, so swapping "orgId" and "itemId" would still compile and send each to the
// wrong place. The quoted names are what callers of the commands use; renaming one breaks them.
void register_org_commands(CommandTable& table) {
  table.add(async_command("org_list", cmd_org_list, State<OrgRuntime>));
  table.add(async_command("org_vault_create", by_org<org_vault_create>, State<OrgRuntime>, Arg<std::string>{"orgId"}));
  table.add(async_command("org_vault_join", by_org<org_vault_join>, State<OrgRuntime>, Arg<std::string>{"orgId"}));
  table.add(async_command("org_vault_sync", cmd_org_vault_sync, State<OrgRuntime>, Arg<std::string>{"orgId"},
                          OptArg<std::vector<MemberApproval>>{"approve"}));
  table.add(async_command("org_vault_trust_key", by_org<org_vault_trust_key>, State<OrgRuntime>,
                          Arg<std::string>{"orgId"}));
  table.add(async_command("org_vault_recreate", by_org<org_vault_recreate>, State<OrgRuntime>,
                          Arg<std::string>{"orgId"}));
  table.add(async_command("org_keys", by_org<org_keys>, State<OrgRuntime>, Arg<std::string>{"orgId"}));
  table.add(async_command("org_key_add", cmd_org_key_add, State<OrgRuntime>, Arg<std::string>{"orgId"},
                          Arg<std::string>{"keyName"}));
  table.add(async_command("org_key_remove", by_item<org_key_remove>, State<OrgRuntime>, Arg<std::string>{"orgId"},
                          Arg<std::string>{"itemId"}));
  table.add(async_command("org_key_install", by_item<org_key_install>, State<OrgRuntime>, Arg<std::string>{"orgId"},
                          Arg<std::string>{"itemId"}));
}

}  // namespace tv
