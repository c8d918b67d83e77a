/*
 * Passes each trigger to one replaceable sink guarded by a mutex.
 */
#include "app/sync_trigger.hpp"

#include <mutex>

namespace tv {
namespace {
std::mutex g_mu;
std::function<void(SyncTrigger)> g_sink;
}  // namespace

void send_sync_trigger(SyncTrigger trigger) {
  std::function<void(SyncTrigger)> sink;
  {
    std::lock_guard lock(g_mu);
    // Called from a copy after unlocking, so a sink may itself use these functions without
    // deadlock.
    sink = g_sink;
  }
  if (sink) sink(trigger);
}

void set_sync_trigger_sink(std::function<void(SyncTrigger)> sink) {
  std::lock_guard lock(g_mu);
  g_sink = std::move(sink);
}

}  // namespace tv
