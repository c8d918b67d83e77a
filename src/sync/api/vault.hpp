#pragma once
// The vault header endpoint and the device list: read, create or replace and delete the
// account's vault header; list the account's devices and revoke one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "vault/keys.hpp"

namespace tv {

// Reads a header object as the service sends it: vaultId, keyVersion and kdfParams (all five
// members) required, headerRevision 0 when absent, byte fields empty when absent or null.
// False: wrong shape.
bool vault_header_from_wire(const Json& j, VaultHeader& out);
// The body of a header write: no headerRevision or createdAt, the expected revision instead.
Json vault_write_body(const VaultHeader& h, std::int64_t expected_header_revision);

struct VaultWriteOutcome {
  std::optional<VaultHeader> stored;  // none: conflict
  bool conflict() const { return !stored.has_value(); }
};

asio::awaitable<Result<std::optional<VaultHeader>>> sync_api_get_vault(ApiPtr api);
Result<std::optional<VaultHeader>> sync_api_vault_answer(ApiResponse answer);
Result<VaultHeader> sync_api_read_vault(ApiResponse answer);
asio::awaitable<Result<VaultWriteOutcome>> sync_api_put_vault(ApiPtr api, VaultHeader header,
                                                              std::int64_t expected_header_revision);
asio::awaitable<Status> sync_api_delete_vault(ApiPtr api);

struct SyncDevice {
  std::string deviceId, name, platform, appVersion;
  std::optional<std::int64_t> lastSeenAt, lastSyncAt;
  bool current = false;
  bool revoked = false;
};

asio::awaitable<Result<std::vector<SyncDevice>>> sync_api_list_devices(ApiPtr api);
asio::awaitable<Status> sync_api_revoke_device(ApiPtr api, std::string device_id);
// The list as the interface gets it: an array, keys in their fixed order.
Json device_listing_json(const std::vector<SyncDevice>& devices);
// Reads {"devices": [...]}; false: wrong shape.
bool device_listing_from_json(const Json& j, std::vector<SyncDevice>& out);

}  // namespace tv
