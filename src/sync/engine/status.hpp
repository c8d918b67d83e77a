#pragma once
// The item list of the status, computed from what is already in hand where a full reading of
// every local and remote item would only read the same again.

#include <set>
#include <string>

#include "sync/engine/engine.hpp"
#include "sync/engine/reconcile.hpp"

namespace tv {

// What a pass holds when it ends: the last cycle's local and remote reads, the items that cycle
// wrote (or tried to), and the state file and mirror as the pass saved them.
struct PassReads {
  LocalItems local;
  OpenedItems opened;
  std::set<LocalKey> written;
  StateFile state;
  Mirror mirror;
};

// The item list after a pass: only the items the pass wrote are read again (the config files'
// Include list too, when one of them was written) and only the remote items whose revision moved
// are opened again.
void sync_items_status_after_pass(SyncEngine& e, const VaultKeys& keys, PassReads reads);

// The item list after the policy of one item changed in `state` (saved): that item is decided
// again and every other keeps its status. With no list yet, or an item it does not hold, the whole
// list is computed.
void sync_items_status_after_policy(SyncEngine& e, const VaultKeys& keys, const StateFile& state, SyncItemKind kind,
                                    const std::string& name);

}  // namespace tv
