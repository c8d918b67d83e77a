/*
 * Talks to the vault header and device endpoints and converts between their JSON and the program's
 * records. Each call makes an authorized request and passes the answer through a status check;
 * calls that need data then parse the body and match its shape. A missing vault and a header
 * conflict are expected results, so they are picked out by status and error code before the
 * general check can turn them into errors. The device list has two JSON forms, one read from the
 * service and one built for the interface, and they are not interchangeable.
 */
#include "sync/api/vault.hpp"

#include "api/errors.hpp"
#include "api/session.hpp"
#include "app/clock.hpp"
#include "app/uuid.hpp"
#include "sync/api/wire.hpp"

namespace tv {
namespace {

constexpr const char* kVaultPath = "/api/desktop/sync/vault";
constexpr const char* kDevicesPath = "/api/desktop/devices";

// Writes the members that vault_header_from_wire reads back under the same names, so a renamed key
// has to change in both. The byte fields go through base64 because raw bytes need not be valid
// JSON text.
void put_crypto_fields(Json& j, const VaultHeader& h) {
  j["kdfParams"] = kdf_params_json(h.kdfParams);
  j["kdfSalt"] = serialize_base64(h.kdfSalt);
  j["wrappedVaultKey"] = serialize_base64(h.wrappedVaultKey);
  j["wrappedVaultKeyRecovery"] = serialize_base64(h.wrappedVaultKeyRecovery);
  j["recoverySalt"] = serialize_base64(h.recoverySalt);
  j["identityPublicKey"] = serialize_base64(h.identityPublicKey);
  j["wrappedIdentitySecret"] = serialize_base64(h.wrappedIdentitySecret);
}

}  // namespace

bool vault_header_from_wire(const Json& j, VaultHeader& out) {
  if (!j.is_object()) return false;
  VaultHeader h;
  if (!wire::text(j, "vaultId", h.vaultId, true) || !wire::u32(j, "keyVersion", h.keyVersion, true) ||
      !wire::i64(j, "headerRevision", h.headerRevision, false))
    return false;
  // The parameters must be an object with all five members. A record lacking one is refused rather
  // than completed from the initial values of VaultHeader, since a key derived with the wrong
  // parameters would not match.
  auto kdf = j.find("kdfParams");
  if (kdf == j.end() || !kdf->is_object()) return false;
  if (!wire::text(*kdf, "alg", h.kdfParams.alg, true) || !wire::u32(*kdf, "v", h.kdfParams.v, true) ||
      !wire::u32(*kdf, "m", h.kdfParams.m, true) || !wire::u32(*kdf, "t", h.kdfParams.t, true) ||
      !wire::u32(*kdf, "p", h.kdfParams.p, true))
    return false;
  // An absent byte field passes as empty bytes, so true from this reader does not mean that the
  // keys and salts are filled in. Malformed base64 does fail the record.
  if (!wire::bytes(j, "kdfSalt", h.kdfSalt) || !wire::bytes(j, "wrappedVaultKey", h.wrappedVaultKey) ||
      !wire::bytes(j, "wrappedVaultKeyRecovery", h.wrappedVaultKeyRecovery) ||
      !wire::bytes(j, "recoverySalt", h.recoverySalt) || !wire::bytes(j, "identityPublicKey", h.identityPublicKey) ||
      !wire::bytes(j, "wrappedIdentitySecret", h.wrappedIdentitySecret) || !wire::opt_text(j, "createdAt", h.createdAt))
    return false;
  out = std::move(h);
  return true;
}

Json vault_write_body(const VaultHeader& h, std::int64_t expected_header_revision) {
  Json j = Json::object();
  j["vaultId"] = h.vaultId;
  // Comes from the caller's argument and not from h.headerRevision, so the two may differ. When
  // the service answers with a conflict, sync_api_put_vault reports it as an outcome without a
  // header.
  j["expectedHeaderRevision"] = expected_header_revision;
  j["keyVersion"] = h.keyVersion;
  put_crypto_fields(j, h);
  return j;
}

Result<VaultHeader> sync_api_read_vault(ApiResponse answer) {
  TV_TRY(ApiResponse ok, api_check_status(std::move(answer)));
  TV_TRY(Json body, wire_body_json(ok.text()));
  VaultHeader h;
  // Stays null when the body is no object or lacks "vault"; both cases then end in the same
  // unexpected-answer error as a header of the wrong shape.
  const Json* inner = nullptr;
  if (body.is_object()) {
    if (auto it = body.find("vault"); it != body.end()) inner = &*it;
  }
  if (!inner || !vault_header_from_wire(*inner, h)) return api_unexpected_response_data(ok.text());
  return h;
}

Result<std::optional<VaultHeader>> sync_api_vault_answer(ApiResponse answer) {
  // An empty optional inside a successful result means that the account has no vault; a failed
  // result means that this could not be learned. A 404 with another code therefore falls through
  // to the status check and is not taken for a missing vault.
  if (answer.status == 404 && api_error_code(answer.text()) == "VAULT_NOT_FOUND")
    return std::optional<VaultHeader>{};
  TV_TRY(VaultHeader h, sync_api_read_vault(std::move(answer)));
  return std::optional<VaultHeader>(std::move(h));
}

asio::awaitable<Result<std::optional<VaultHeader>>> sync_api_get_vault(ApiPtr api) {
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "GET", kVaultPath, std::nullopt));
  co_return sync_api_vault_answer(std::move(answer));
}

asio::awaitable<Result<VaultWriteOutcome>> sync_api_put_vault(ApiPtr api, VaultHeader header,
                                                              std::int64_t expected_header_revision) {
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "PUT", kVaultPath,
                                                                vault_write_body(header, expected_header_revision)));
  // Must run before the answer is moved into sync_api_read_vault. On success the outcome carries
  // the header read from the answer, not the one sent, so headerRevision and createdAt are those
  // the service reported.
  if (answer.status == 409 && api_error_code(answer.text()) == "VAULT_CONFLICT") co_return VaultWriteOutcome{};
  TV_CO_TRY(VaultHeader stored, sync_api_read_vault(std::move(answer)));
  co_return VaultWriteOutcome{std::move(stored)};
}

asio::awaitable<Status> sync_api_delete_vault(ApiPtr api) {
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "DELETE", kVaultPath, std::nullopt));
  // The status alone decides success; the body of a successful answer is not read.
  TV_CO_CHECK(api_check_status(std::move(answer)));
  co_return Status{};
}

bool device_listing_from_json(const Json& j, std::vector<SyncDevice>& out) {
  if (!j.is_object()) return false;
  std::vector<SyncDevice> list;
  // An absent list gives no devices. One malformed device rejects the whole listing, and out keeps
  // its former content.
  if (auto it = j.find("devices"); it != j.end()) {
    if (!it->is_array()) return false;
    for (const auto& d : *it) {
      if (!d.is_object()) return false;
      SyncDevice s;
      // The service sends these as texts or null, while SyncDevice holds parsed times and a flag,
      // so they are read into locals first.
      std::optional<std::string> seen, synced, revoked;
      if (!wire::text(d, "deviceId", s.deviceId, true) || !wire::text(d, "name", s.name, false) ||
          !wire::text(d, "platform", s.platform, false) || !wire::text(d, "appVersion", s.appVersion, false) ||
          !wire::opt_text(d, "lastSeenAt", seen) || !wire::opt_text(d, "lastSyncAt", synced) ||
          !wire::opt_text(d, "revokedAt", revoked) || !wire::boolean(d, "current", s.current))
        return false;
      if (seen) s.lastSeenAt = parse_rfc3339_ms(*seen);
      if (synced) s.lastSyncAt = parse_rfc3339_ms(*synced);
      // Only the presence of the text counts: any non-null revokedAt marks the device as revoked,
      // and the time itself is neither parsed nor kept.
      s.revoked = revoked.has_value();
      list.push_back(std::move(s));
    }
  }
  out = std::move(list);
  return true;
}

asio::awaitable<Result<std::vector<SyncDevice>>> sync_api_list_devices(ApiPtr api) {
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "GET", kDevicesPath, std::nullopt));
  TV_CO_TRY(ApiResponse ok, api_check_status(std::move(answer)));
  TV_CO_TRY(Json body, wire_body_json(ok.text()));
  std::vector<SyncDevice> list;
  if (!device_listing_from_json(body, list)) co_return api_unexpected_response_data(ok.text());
  co_return list;
}

asio::awaitable<Status> sync_api_revoke_device(ApiPtr api, std::string device_id) {
  // The id is checked before the request, so text that is no canonical UUID cannot become part of
  // the path.
  TV_CO_TRY(std::string id, parse_uuid_field(device_id, "device id"));
  TV_CO_TRY(ApiResponse answer,
            co_await api_authorized_request(api, "DELETE", std::string(kDevicesPath) + "/" + uuid_text(id), std::nullopt));
  TV_CO_CHECK(api_check_status(std::move(answer)));
  co_return Status{};
}

// Builds the interface's form: a bare array with times as numbers and revoked as a flag.
// device_listing_from_json cannot read it back, since it expects an object with "devices" and
// times as texts.
Json device_listing_json(const std::vector<SyncDevice>& devices) {
  Json arr = Json::array();
  for (const auto& d : devices) {
    Json j = Json::object();
    j["deviceId"] = d.deviceId;
    j["name"] = d.name;
    j["platform"] = d.platform;
    j["appVersion"] = d.appVersion;
    // An unknown time is written as null instead of being left out, so each object has the same
    // eight keys.
    j["lastSeenAt"] = d.lastSeenAt ? Json(*d.lastSeenAt) : Json(nullptr);
    j["lastSyncAt"] = d.lastSyncAt ? Json(*d.lastSyncAt) : Json(nullptr);
    j["current"] = d.current;
    j["revoked"] = d.revoked;
    arr.push_back(std::move(j));
  }
  return arr;
}

}  // namespace tv
