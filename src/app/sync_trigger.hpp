#pragma once
// Wake-up codes for the background sync task. Commands that change a synced store or file send
// them; until the sync runtime installs its sink, they go nowhere.

#include <cstdint>
#include <functional>

namespace tv {

enum class SyncTrigger : std::uint8_t {
  LocalEdit = 0,
  FilesChanged = 1,
  PassNow = 2,
  AccountChanged = 3,
};

// Sends one trigger to the installed sink (ignored when there is none).
void send_sync_trigger(SyncTrigger trigger);
// Installs the sink (the sync runtime's trigger channel); an empty function removes it.
void set_sync_trigger_sink(std::function<void(SyncTrigger)> sink);

}  // namespace tv
