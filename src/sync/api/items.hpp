#pragma once
// The service's item endpoints of one vault (the account's or an organization's): the change
// feed page by page, writing one item and deleting one item, revision-checked. Blobs travel as
// they are; nothing here encrypts or decrypts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

struct WireItem {
  std::string itemId;
  std::int64_t revision = 0;
  std::int64_t seq = 0;
  std::string ciphertext;
  std::uint32_t keyVersion = 0;
  bool deleted = false;
  std::optional<std::string> updatedAt;
  std::string deviceId;
};

struct Page {
  std::vector<WireItem> items;
  std::int64_t nextSeq = 0;
  bool hasMore = false;
};

// Stored (with the item the service now holds) or a revision conflict.
struct ItemWriteOutcome {
  std::optional<WireItem> stored;  // none: conflict
  bool conflict() const { return !stored.has_value(); }
};

// "/api/desktop/sync/items", or "/api/organizations/{id}/desktop-vault/items" for an
// organization (its 16-byte id).
std::string sync_items_base(const std::optional<std::string>& org_id16);

// Readers of the shapes (false: the record does not have the shape).
bool wire_item_from_json(const Json& j, WireItem& out);
bool page_from_json(const Json& j, Page& out);

asio::awaitable<Result<Page>> sync_api_pull_page(ApiPtr api, std::optional<std::string> org_id16, std::int64_t since,
                                                 std::uint32_t limit);
asio::awaitable<Result<ItemWriteOutcome>> sync_api_put_item(ApiPtr api, std::optional<std::string> org_id16,
                                                            std::string item_id, std::string ciphertext,
                                                            std::int64_t base_revision, std::uint32_t key_version);
asio::awaitable<Result<ItemWriteOutcome>> sync_api_delete_item(ApiPtr api, std::optional<std::string> org_id16,
                                                               std::string item_id, std::int64_t base_revision);
Result<ItemWriteOutcome> sync_api_item_answer(ApiResponse answer);

}  // namespace tv
