/*
 * Builds the requests for a vault's items and turns the answers into typed records. A pull goes
 * through the status check, the JSON parse and the page reader in turn, and the first failure ends
 * it. Writing and deleting differ in their request but share sync_api_item_answer, where a
 * revision conflict becomes an ordinary outcome instead of an error. The two record readers fill a
 * local value and move it to the caller once the whole shape has been accepted, so a failed read
 * leaves the target untouched.
 */
#include "sync/api/items.hpp"

#include "api/errors.hpp"
#include "api/session.hpp"
#include "app/uuid.hpp"
#include "sync/api/wire.hpp"

namespace tv {

std::string sync_items_base(const std::optional<std::string>& org_id16) {
  if (!org_id16) return "/api/desktop/sync/items";
  return "/api/organizations/" + uuid_text(*org_id16) + "/desktop-vault/items";
}

bool wire_item_from_json(const Json& j, WireItem& out) {
  if (!j.is_object()) return false;
  WireItem w;
  // Absent optional members keep the initial values of WireItem: an object with just itemId "x"
  // and revision 3 reads as seq 0, keyVersion 0, not deleted and an empty ciphertext. A member
  // that is present with the wrong type still fails the record.
  if (!wire::text(j, "itemId", w.itemId, true) || !wire::i64(j, "revision", w.revision, true) ||
      !wire::i64(j, "seq", w.seq, false) || !wire::bytes(j, "ciphertext", w.ciphertext) ||
      !wire::u32(j, "keyVersion", w.keyVersion, false) || !wire::boolean(j, "deleted", w.deleted) ||
      !wire::opt_text(j, "updatedAt", w.updatedAt) || !wire::text(j, "deviceId", w.deviceId, false))
    return false;
  out = std::move(w);
  return true;
}

bool page_from_json(const Json& j, Page& out) {
  if (!j.is_object()) return false;
  Page p;
  // A missing list reads as an empty page, but one bad element rejects the whole page, so the
  // caller cannot take a nextSeq that covers an item it did not get.
  if (auto it = j.find("items"); it != j.end()) {
    if (!it->is_array()) return false;
    p.items.reserve(it->size());
    for (const auto& e : *it) {
      WireItem w;
      if (!wire_item_from_json(e, w)) return false;
      p.items.push_back(std::move(w));
    }
  }
  if (!wire::i64(j, "nextSeq", p.nextSeq, false) || !wire::boolean(j, "hasMore", p.hasMore)) return false;
  out = std::move(p);
  return true;
}

asio::awaitable<Result<Page>> sync_api_pull_page(ApiPtr api, std::optional<std::string> org_id16, std::int64_t since,
                                                 std::uint32_t limit) {
  const std::string path =
      sync_items_base(org_id16) + "?since=" + std::to_string(since) + "&limit=" + std::to_string(limit);
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "GET", path, std::nullopt));
  TV_CO_TRY(ApiResponse ok, api_check_status(std::move(answer)));
  TV_CO_TRY(Json body, wire_body_json(ok.text()));
  Page page;
  if (!page_from_json(body, page)) co_return api_unexpected_response_data(ok.text());
  co_return page;
}

Result<ItemWriteOutcome> sync_api_item_answer(ApiResponse answer) {
  // This test has to come before the status check, which takes the answer by move and would not
  // yield a conflict outcome. The code is compared as well as the status, so a 409 for another
  // reason goes on to the ordinary checks.
  if (answer.status == 409 && api_error_code(answer.text()) == "REVISION_CONFLICT") return ItemWriteOutcome{};
  TV_TRY(ApiResponse ok, api_check_status(std::move(answer)));
  TV_TRY(Json body, wire_body_json(ok.text()));
  WireItem item;
  // Points into body, so it is valid only while body lives. It stays null when the answer has no
  // "item" member, which is reported as an unexpected answer.
  const Json* inner = nullptr;
  if (body.is_object()) {
    if (auto it = body.find("item"); it != body.end()) inner = &*it;
  }
  if (!inner || !wire_item_from_json(*inner, item)) return api_unexpected_response_data(ok.text());
  return ItemWriteOutcome{std::move(item)};
}

asio::awaitable<Result<ItemWriteOutcome>> sync_api_put_item(ApiPtr api, std::optional<std::string> org_id16,
                                                            std::string item_id, std::string ciphertext,
                                                            std::int64_t base_revision, std::uint32_t key_version) {
  // A malformed id ends the call before anything is sent. The path is then written from the parsed
  // bytes, so an id given in capitals goes out in lower case.
  TV_CO_TRY(std::string id, parse_uuid_field(item_id, "item id"));
  Json body = Json::object();
  body["baseRevision"] = base_revision;
  body["ciphertext"] = serialize_base64(ciphertext);
  body["keyVersion"] = key_version;
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "PUT", sync_items_base(org_id16) + "/" + uuid_text(id),
                                                                std::move(body)));
  co_return sync_api_item_answer(std::move(answer));
}

asio::awaitable<Result<ItemWriteOutcome>> sync_api_delete_item(ApiPtr api, std::optional<std::string> org_id16,
                                                               std::string item_id, std::int64_t base_revision) {
  TV_CO_TRY(std::string id, parse_uuid_field(item_id, "item id"));
  // The delete request has no body, so the base revision travels in the query; sync_api_put_item
  // sends it as a body member.
  const std::string path =
      sync_items_base(org_id16) + "/" + uuid_text(id) + "?baseRevision=" + std::to_string(base_revision);
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "DELETE", path, std::nullopt));
  co_return sync_api_item_answer(std::move(answer));
}

}  // namespace tv
