#include "sync/engine/task.hpp"

#include <algorithm>

#include "app/runtime.hpp"
#include "sync/api/vault.hpp"
#include "sync/engine/pass.hpp"

namespace tv {

SyncTaskTimes& sync_task_times() {
  static SyncTaskTimes t;
  return t;
}

asio::awaitable<void> sync_header_refresh(EnginePtr engine) {
  SyncEngine& e = *engine;
  sync_engine_attach(e);
  std::string user;
  {
    std::lock_guard lock(e.mu);
    if (!e.state.userId || e.state.summary.hasHeader || e.state.vaultChecked) co_return;
    user = *e.state.userId;
  }
  auto guard = co_await e.passLock.lock();
  auto answer = co_await sync_api_get_vault(e.api);
  if (!answer) co_return;
  if (*answer) {
    if (auto folder = sync_user_dir(e.appDataDir, user)) {
      auto f = *folder;
      auto read = [f] { return state_file_read(f); };
      auto state = co_await run_blocking(read);
      // An unreadable state file is left alone: the pass stops on it with its own error.
      if (state) {
        state_file_set_header(*state, **answer);
        (void)sync_state_save(e, *folder, *state);
      }
    }
  }
  if (sync_engine_user(e) == user) {
    std::lock_guard lock(e.mu);
    e.state.vaultChecked = true;
  }
  guard.release();
  sync_emit(e, SyncEvent::of_state(sync_state_build(e)));
}

asio::awaitable<void> sync_triggered_pass(EnginePtr engine) {
  {
    std::lock_guard lock(engine->mu);
    if (!engine->state.keys) co_return;
  }
  auto guard = co_await engine->passLock.lock();
  (void)co_await sync_pass(engine);
}

asio::awaitable<void> sync_auto_pass(EnginePtr engine) {
  sync_engine_attach(*engine);
  {
    std::lock_guard lock(engine->mu);
    if (!engine->state.keys || !engine->state.summary.autoSync) co_return;
  }
  auto guard = co_await engine->passLock.lock();
  (void)co_await sync_pass(engine);
}

namespace {

asio::awaitable<void> drain_and_pass(TriggerChannel& trigger, EnginePtr engine) {
  auto codes = trigger.drain();
  const bool now = std::find(codes.begin(), codes.end(), static_cast<std::uint8_t>(SyncTrigger::PassNow)) != codes.end();
  if (now) co_await sync_triggered_pass(engine);
  else co_await sync_auto_pass(engine);
}

}  // namespace

asio::awaitable<void> sync_watch_task(std::weak_ptr<SyncRuntime> runtime, std::shared_ptr<TriggerChannel> trigger) {
  EnginePtr engine;
  auto ensure_watchers = [&runtime] {
    if (auto rt = runtime.lock(); rt && rt->watchers_ensure) rt->watchers_ensure();
  };
  if (auto rt = runtime.lock()) engine = rt->engine;
  if (!engine) co_return;
  sync_engine_attach(*engine);
  co_await sync_header_refresh(engine);
  sync_emit(*engine, SyncEvent::of_state(sync_state_build(*engine)));
  ensure_watchers();
  co_await sync_auto_pass(engine);

  const auto period = sync_task_times().period;
  auto next_tick = std::chrono::steady_clock::now() + period;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    bool timed_out = false;
    auto code = co_await trigger->receive_for(next_tick > now ? next_tick - now : std::chrono::milliseconds(0),
                                                  timed_out);
    if (timed_out) {
      next_tick += period;
      if (sync_engine_attach(*engine)) sync_emit(*engine, SyncEvent::of_state(sync_state_build(*engine)));
      co_await sync_header_refresh(engine);
      co_await sync_auto_pass(engine);
    } else if (!code) {
      co_return;  // the channel closed
    } else {
      switch (static_cast<SyncTrigger>(*code)) {
        case SyncTrigger::LocalEdit:
          co_await sleep_for(sync_task_times().local_edit_delay);
          co_await drain_and_pass(*trigger, engine);
          break;
        case SyncTrigger::FilesChanged: co_await drain_and_pass(*trigger, engine); break;
        case SyncTrigger::PassNow: co_await sync_triggered_pass(engine); break;
        case SyncTrigger::AccountChanged:
          co_await sync_header_refresh(engine);
          co_await sync_auto_pass(engine);
          break;
      }
    }
    ensure_watchers();
  }
}

}  // namespace tv
