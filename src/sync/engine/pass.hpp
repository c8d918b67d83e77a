#pragma once
// One sync pass: the vault header check, the pull into the mirror, reconciliation, local writes,
// uploads, the state files and the log. The caller holds the engine's pass lock.

#include "app/result.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/mirror.hpp"

namespace tv {

asio::awaitable<Status> sync_pass(EnginePtr engine);

// Whether a header read from the service still opens with the unlocked key and gives the same
// identity.
bool vault_header_matches_keys(const VaultKeys& keys, const VaultHeader& header);

}  // namespace tv
