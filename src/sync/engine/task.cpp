#include "sync/engine/task.hpp"

#include <algorithm>

#include "app/runtime.hpp"
#include "sync/api/vault.hpp"
#include "sync/engine/feed.hpp"
#include "sync/engine/pass.hpp"

namespace tv {

SyncTaskTimes& sync_task_times() {
  static SyncTaskTimes t;
  return t;
}

namespace {

// The service refuses the vault of a device it does not know, and the sign-in registers this
// one in the background: a look-up that lands first fails, and is asked again soon (the task's
// retry) rather than registering a second time beside the sign-in.
asio::awaitable<Result<std::optional<VaultHeader>>> header_lookup(EnginePtr engine) {
  co_return co_await sync_api_get_vault(engine->api);
}

}  // namespace

bool sync_header_check_failed(SyncEngine& e) {
  std::lock_guard lock(e.mu);
  return e.state.userId && !e.state.summary.hasHeader && !e.state.vaultChecked && e.state.vaultCheckError;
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
  auto answer = co_await header_lookup(engine);
  if (!answer) {
    // Not knowing is not "no vault": the status says the service could not be asked, and the
    // task asks again soon.
    if (sync_engine_user(e) == user) {
      std::lock_guard lock(e.mu);
      e.state.vaultCheckError = sync_error_info(answer.error());
    }
    guard.release();
    sync_emit(e, SyncEvent::of_state(sync_state_build(e)));
    co_return;
  }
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
    e.state.vaultCheckError.reset();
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
  // A failed vault look-up is asked again after a short wait that doubles up to a cap, not only
  // at the next timer tick; any look-up that gets an answer starts the wait afresh.
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  auto retry_wait = sync_task_times().check_retry_first;
  auto header_refresh = [&]() -> asio::awaitable<void> {
    co_await sync_header_refresh(engine);
    if (!sync_header_check_failed(*engine)) {
      retry_at.reset();
      retry_wait = sync_task_times().check_retry_first;
      co_return;
    }
    retry_at = std::chrono::steady_clock::now() + retry_wait;
    retry_wait = std::min(retry_wait * 2, sync_task_times().check_retry_max);
  };
  sync_engine_attach(*engine);
  co_await header_refresh();
  sync_emit(*engine, SyncEvent::of_state(sync_state_build(*engine)));
  ensure_watchers();
  co_await sync_auto_pass(engine);

  const auto period = sync_task_times().period;
  auto next_tick = std::chrono::steady_clock::now() + period;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto until = retry_at ? std::min(*retry_at, next_tick) : next_tick;
    bool timed_out = false;
    auto code = co_await trigger->receive_for(until > now ? until - now : std::chrono::steady_clock::duration::zero(),
                                              timed_out);
    if (timed_out && std::chrono::steady_clock::now() < next_tick) {
      co_await header_refresh();
      co_await sync_auto_pass(engine);
    } else if (timed_out) {
      next_tick += period;
      if (sync_engine_attach(*engine)) sync_emit(*engine, SyncEvent::of_state(sync_state_build(*engine)));
      co_await header_refresh();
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
          co_await header_refresh();
          co_await sync_auto_pass(engine);
          break;
      }
    }
    ensure_watchers();
  }
}

}  // namespace tv
