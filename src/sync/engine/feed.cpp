/*
 * Moves items between the server and a local mirror that the caller owns and must keep alive while
 * these coroutines run. Pulling gathers and checks the whole change list before touching the
 * mirror; pushing seals one item, makes sure the device is registered, uploads it and records the
 * result in the mirror. The registration mark is shared through the engine state.
 */
#include "sync/engine/feed.hpp"

#include <limits>
#include <vector>

#include "api/devices.hpp"
#include "app/clock.hpp"
#include "app/uuid.hpp"
#include "sync/api/items.hpp"
#include "vault/item.hpp"

namespace tv {

asio::awaitable<Status> sync_ensure_device(EnginePtr engine) {
  // Read before the request on purpose. If the account changes while it runs, say from generation
  // 4 to 5, the mark is stored as 4 and the next call registers again.
  const std::uint64_t epoch = engine->api->account_generation.load();
  {
    std::lock_guard lock(engine->mu);
    if (engine->state.deviceRegistered == epoch) co_return Status{};
  }
  TV_CO_CHECK(co_await api_register_device(engine->api));
  std::lock_guard lock(engine->mu);
  engine->state.deviceRegistered = epoch;
  co_return Status{};
}

void sync_forget_device(SyncEngine& e) {
  std::lock_guard lock(e.mu);
  e.state.deviceRegistered.reset();
}

asio::awaitable<Result<std::uint64_t>> sync_pull_changes(EnginePtr engine, ItemKeys keys, Mirror& mirror) {
  std::int64_t cursor = mirror.cursor;
  std::vector<WireItem> collected;
  for (std::size_t page_index = 0;; ++page_index) {
    // At most 10000 pages of 200 are requested, 2,000,000 items if all are full, so an endless
    // list ends in an error.
    if (page_index >= kFeedMaxPages) co_return AppError::other("the server's change list does not end");
    TV_CO_TRY(Page page, co_await sync_api_pull_page(engine->api, keys.scope.org_id, cursor, kFeedPageSize));
    for (const auto& item : page.items) {
      if (!uuid_bytes(item.itemId) || item.revision < 1) co_return AppError::other("the server sent a malformed item");
    }
    for (auto& item : page.items) collected.push_back(std::move(item));
    sync_emit(*engine, SyncEvent::progress("pull", collected.size(), collected.size()));
    if (page.hasMore) {
      // Without progress the same page would be asked for again: cursor 40 with nextSeq 40 and
      // more to come is an error.
      if (page.nextSeq <= cursor) co_return AppError::other("the server's change cursor did not advance");
      cursor = page.nextSeq;
      continue;
    }
    // The last page may carry a lower nextSeq; the maximum keeps the cursor from moving back.
    cursor = std::max(cursor, page.nextSeq);
    break;
  }
  // Reached only after every page arrived and passed the checks, so a failure midway leaves items
  // and cursor untouched.
  for (const auto& item : collected) mirror_upsert(mirror, item);
  mirror.cursor = cursor;
  co_return static_cast<std::uint64_t>(collected.size());
}

asio::awaitable<Result<PushOutcome>> sync_push_item(EnginePtr engine, ItemKeys keys, std::string kind_text,
                                                    std::string name, std::int64_t base_revision, Json data,
                                                    Mirror& mirror) {
  const std::string id16 = item_id_for(keys, kind_text, name);
  Plaintext p;
  p.v = 1;
  p.kind = kind_text;
  p.name = name;
  p.updatedAt = now_ms();
  p.deviceId = api_device_id(*engine->api);
  p.deviceName = engine->deviceName;
  p.data = std::move(data);
  TV_CO_TRY(SecretBuffer text, plaintext_to_json(p));
  json_wipe_strings(p.data);
  // Rejects the values for which adding one would overflow or the unsigned cast would be wrong.
  if (base_revision < 0 || base_revision == std::numeric_limits<std::int64_t>::max()) co_return crypto_error();
  const std::int64_t revision = base_revision + 1;
  // Sealed with the revision the server is expected to assign, so base 0 is sealed as 1. That is
  // why any other stored revision is refused below.
  std::string blob = item_seal(keys, id16, static_cast<std::uint64_t>(revision), {text.data(), text.size()});
  text.clear();
  const std::string id_text = uuid_text(id16);

  TV_CO_CHECK(co_await sync_ensure_device(engine));
  auto answer = co_await sync_api_put_item(engine->api, keys.scope.org_id, id_text, blob, base_revision, keys.keyVersion);
  // A revoked answer clears the mark, registers again and retries once with the same blob; a
  // second refusal is returned.
  if (!answer && answer.error().code == ErrorCode::Revoked) {
    sync_forget_device(*engine);
    TV_CO_CHECK(co_await sync_ensure_device(engine));
    answer = co_await sync_api_put_item(engine->api, keys.scope.org_id, id_text, blob, base_revision, keys.keyVersion);
  }
  if (!answer) co_return std::move(answer).error();
  // A conflict is a normal outcome without a revision, and the mirror stays unchanged.
  if (answer->conflict()) co_return PushOutcome{};
  const WireItem& stored = *answer->stored;
  if (stored.revision != revision) co_return AppError::other("the server assigned an unexpected revision");
  mirror.items[id_text] =
      RemoteBlob{stored.revision, stored.seq, false, keys.keyVersion, std::move(blob), api_device_id(*engine->api)};
  co_return PushOutcome{stored.revision};
}

}  // namespace tv
