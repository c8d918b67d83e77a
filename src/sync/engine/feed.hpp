#pragma once
// Items between the remote mirror and the service: the change feed pulled from the mirror's
// cursor to its end, every item's id and revision checked before the mirror takes any (an item
// that does not open is kept, and reconciliation leaves it alone as unusable); one item sealed and
// uploaded with a revision check. Either serves the account vault and organization vaults (the
// item keys choose). Neither saves the mirror.

#include <cstdint>
#include <optional>
#include <string>

#include "app/json.hpp"
#include "app/result.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/mirror.hpp"

namespace tv {

// Registers this device once per sign-in session before the engine writes to the vault.
asio::awaitable<Status> sync_ensure_device(EnginePtr engine);
// Clears the registration mark (the service said it does not know this device).
void sync_forget_device(SyncEngine& e);

inline constexpr std::uint32_t kFeedPageSize = 200;
inline constexpr std::size_t kFeedMaxPages = 10000;

asio::awaitable<Result<std::uint64_t>> sync_pull_changes(EnginePtr engine, ItemKeys keys, Mirror& mirror);

struct PushOutcome {
  std::optional<std::int64_t> revision;  // none: revision conflict
  bool conflict() const { return !revision.has_value(); }
};
asio::awaitable<Result<PushOutcome>> sync_push_item(EnginePtr engine, ItemKeys keys, std::string kind_text,
                                                    std::string name, std::int64_t base_revision, Json data,
                                                    Mirror& mirror);

}  // namespace tv
