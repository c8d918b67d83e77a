/*
 * Answers the interface's sync commands and registers them by name. A handler gets the engine from
 * the runtime first and ends with that error if there is none; most then return the state or a
 * list as JSON. The engine's passLock is awaited and may be held across suspensions, so it covers
 * a whole pass or a change to the state file. The plain mutexes guard short copies and list
 * changes with no suspension inside.
 */
#include "sync/engine/commands.hpp"
#include "sync/engine/feed.hpp"

#include "app/settings.hpp"
#include "sync/api/vault.hpp"
#include "sync/engine/pass.hpp"
#include "sync/engine/task.hpp"

namespace tv {

asio::awaitable<Result<Json>> cmd_sync_now(RuntimePtr rt) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  // While the service could not say whether a vault exists, "retry" asks it again.
  sync_engine_attach(*e);
  // Attaching comes first, so the flag is read for the engine as attached. In this case the
  // command refreshes the header and returns the resulting state without running a pass.
  if (sync_header_check_failed(*e)) {
    co_await sync_header_refresh(e);
    co_return sync_state_to_json(sync_state_build(*e));
  }
  // The guard lives to the end of the coroutine, so a second call waits for the first pass to
  // finish, and the state returned is built before another holder can begin.
  auto guard = co_await e->passLock.lock();
  TV_CO_CHECK(co_await sync_pass(e));
  co_return sync_state_to_json(sync_state_build(*e));
}

asio::awaitable<Result<Json>> cmd_sync_state(RuntimePtr rt) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  // Asking for the state can also start work: when attaching reports true, a trigger is sent
  // before the answer is built.
  if (sync_engine_attach(*e)) sync_send_trigger(*rt, SyncTrigger::AccountChanged);
  co_return sync_state_to_json(sync_state_build(*e));
}

asio::awaitable<Result<Json>> cmd_sync_log(RuntimePtr rt) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  sync_engine_attach(*e);
  std::vector<SyncLogEntry> log;
  {
    // Copies the entries in a block of their own, so the mutex is released before the JSON is
    // built.
    std::lock_guard lock(e->mu);
    log = e->state.log;
  }
  co_return sync_log_json(log);
}

asio::awaitable<Result<Json>> cmd_sync_subscribe(RuntimePtr rt, ChannelPtr channel) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  const SyncEvent first = SyncEvent::of_state(sync_state_build(*e));
  // Held over the first send and the insertion, with no suspension in between. A channel that
  // cannot take the first event is not added. Otherwise entries leave from the front until there
  // is room, and the new one joins at the back, so the list does not exceed kMaxSubscribers here.
  std::lock_guard lock(rt->subscribers_mu);
  if (!sync_event_send(*channel, first)) co_return AppError::other("send failed");
  while (rt->subscribers.size() >= kMaxSubscribers) rt->subscribers.erase(rt->subscribers.begin());
  rt->subscribers.push_back(std::move(channel));
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> cmd_sync_set_auto(RuntimePtr rt, bool enabled) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  Json answer;
  {
    // The state file is read, changed in one member and saved under the pass lock, so a pass run
    // by cmd_sync_now cannot save in between and have its changes overwritten.
    auto guard = co_await e->passLock.lock();
    TV_CO_TRY(std::string user, sync_require_user(*e));
    TV_CO_TRY(auto folder, sync_user_dir(e->appDataDir, user));
    TV_CO_TRY(StateFile state, state_file_read(folder));
    state.autoSync = enabled;
    TV_CO_CHECK(sync_state_save(*e, folder, state));
    answer = sync_state_to_json(sync_state_build(*e));
  }
  // Runs after the save and after the guard is released. Turning the setting off sends no trigger.
  // The event below carries a newly built state, which may already differ from the answer taken
  // under the lock.
  if (enabled) sync_send_trigger(*rt, SyncTrigger::LocalEdit);
  sync_emit(*e, SyncEvent::of_state(sync_state_build(*e)));
  co_return answer;
}

asio::awaitable<Result<Json>> cmd_sync_devices(RuntimePtr rt) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  TV_CO_CHECK(sync_require_user(*e));
  // An error from this step ends the command before the list is requested; cmd_sync_device_revoke
  // keeps the same order.
  TV_CO_CHECK(co_await sync_ensure_device(e));
  TV_CO_TRY(std::vector<SyncDevice> list, co_await sync_api_list_devices(e->api));
  co_return device_listing_json(list);
}

asio::awaitable<Result<Json>> cmd_sync_device_revoke(RuntimePtr rt, std::string device_id) {
  TV_CO_TRY(EnginePtr e, sync_runtime_engine(*rt));
  TV_CO_CHECK(sync_require_user(*e));
  TV_CO_CHECK(co_await sync_ensure_device(e));
  TV_CO_CHECK(co_await sync_api_revoke_device(e->api, device_id));
  // Logged once the service has accepted the revocation. If the listing below then fails, the
  // command returns an error although the device is already revoked.
  sync_log_tr(*e, SyncLogLevel::Info, "Устройство отключено от синхронизации", "Device disconnected from sync");
  TV_CO_TRY(std::vector<SyncDevice> list, co_await sync_api_list_devices(e->api));
  co_return device_listing_json(list);
}

namespace {
// Stands for the first parameter of the handlers, the runtime, which comes from the program's
// state and not from the caller's arguments.
constexpr StateParam<SyncRuntime> kRuntime{};
}

// Binds command names to handlers. The argument descriptors follow the order of the handler's
// parameters after the runtime, and their texts are the names the caller uses: "deviceId" fills
// device_id in cmd_sync_device_revoke. Reordering two descriptors of the same type would still
// compile but swap their values.
void register_sync_commands(CommandTable& t) {
  t.add(async_command("sync_setup", cmd_sync_setup, kRuntime, Arg<std::string>{"password"}));
  t.add(async_command("sync_unlock", cmd_sync_unlock, kRuntime, OptArg<std::string>{"password"},
                      OptArg<std::string>{"recoveryPhrase"}));
  t.add(async_command("sync_lock", cmd_sync_lock, kRuntime));
  t.add(async_command("sync_change_password", cmd_sync_change_password, kRuntime, Arg<std::string>{"current"},
                      Arg<std::string>{"next"}));
  t.add(async_command("sync_reset_vault", cmd_sync_reset_vault, kRuntime));
  t.add(async_command("sync_now", cmd_sync_now, kRuntime));
  t.add(async_command("sync_state", cmd_sync_state, kRuntime));
  t.add(async_command("sync_log", cmd_sync_log, kRuntime));
  t.add(async_command("sync_subscribe", cmd_sync_subscribe, kRuntime, ChannelArg{"onEvent"}));
  t.add(async_command("sync_set_auto", cmd_sync_set_auto, kRuntime, Arg<bool>{"enabled"}));
  t.add(async_command("sync_devices", cmd_sync_devices, kRuntime));
  t.add(async_command("sync_device_revoke", cmd_sync_device_revoke, kRuntime, Arg<std::string>{"deviceId"}));
  t.add(async_command("sync_conflict", cmd_sync_conflict, kRuntime, Arg<std::string>{"itemId"}));
  t.add(async_command("sync_resolve", cmd_sync_resolve, kRuntime, Arg<std::string>{"itemId"},
                      Arg<std::string>{"choice"}, OptArg<std::string>{"text"}));
  t.add(async_command("sync_missing", cmd_sync_missing, kRuntime, Arg<std::string>{"itemId"},
                      Arg<std::string>{"action"}));
  t.add(async_command("sync_set_policy", cmd_sync_set_policy, kRuntime, Arg<std::string>{"kind"},
                      Arg<std::string>{"name"}, Arg<std::string>{"policy"}));
}

}  // namespace tv
