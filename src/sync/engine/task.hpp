#pragma once
// The background sync task: a pass every 300 s, shortly after the program changed a synced
// store, when watched files change, after the vault was set up or unlocked, and after the
// account changed; and one header check per binding so a fresh PC shows `locked`.

#include <chrono>

#include "sync/engine/engine.hpp"

namespace tv {

struct SyncTaskTimes {
  std::chrono::milliseconds period{300000};
  std::chrono::milliseconds local_edit_delay{3000};
  // The first and the longest wait before a failed vault look-up is asked again.
  std::chrono::milliseconds check_retry_first{2000};
  std::chrono::milliseconds check_retry_max{60000};
};
// Tests shorten these before the task starts.
SyncTaskTimes& sync_task_times();

// Holds the runtime weakly: the task ends when the runtime goes (its channel closes).
asio::awaitable<void> sync_watch_task(std::weak_ptr<SyncRuntime> runtime, std::shared_ptr<TriggerChannel> trigger);
asio::awaitable<void> sync_header_refresh(EnginePtr engine);
// The last vault look-up of the bound account failed and none has answered since.
bool sync_header_check_failed(SyncEngine& e);
asio::awaitable<void> sync_auto_pass(EnginePtr engine);
asio::awaitable<void> sync_triggered_pass(EnginePtr engine);

}  // namespace tv
