#pragma once
// The organization endpoints of the account service: the organizations of the account and one
// organization's desktop vault (state, members, creation, join, wraps, deletion); its items go
// through the item endpoints of sync/api/items.hpp. Every call goes through the authorized request of the account client; answers
// that cannot be read give the unreadable-answer error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

struct Organization {
  std::string id;  // as the service sent it; checked by the callers
  std::string name;
  std::string slug;
};

struct OrgVaultInfo {
  std::string vaultId;
  std::uint32_t keyVersion = 0;
};

struct KeyWrap {
  std::uint32_t keyVersion = 0;
  std::string wrappedKey;  // raw bytes
};

struct OrgVaultState {
  bool exists = false;
  bool canEdit = false;
  bool joined = false;
  std::optional<OrgVaultInfo> vault;
  std::optional<KeyWrap> myWrap;
};

struct OrgMember {
  std::string userId;
  std::string name;
  std::string identityPublicKey;  // raw bytes; only 32-byte keys are usable
  bool hasCurrentWrap = false;
};

struct MemberWrap {
  std::string userId;  // canonical
  std::string wrappedKey;  // raw bytes
};

// Readers of the answer bodies (exposed for tests): kind `other`, "unexpected response from
// the server (…)" when the body is not the record.
Result<std::vector<Organization>> sync_api_read_organizations(std::string_view body);
Result<OrgVaultState> org_vault_state_parse(std::string_view body);
Result<std::vector<OrgMember>> org_members_parse(std::string_view body);
// The count of a wraps answer: `stored` when it is a non-negative JSON integer, else 0.
Result<std::uint32_t> org_wraps_answer_parse(std::string_view body);

// The path of an organization (its id in canonical form) with a suffix.
std::string org_path(std::string_view org_id16, std::string_view suffix = {});

asio::awaitable<Result<std::vector<Organization>>> sync_api_organizations(ApiPtr api);
// The organization whose id equals the canonical id without regard to letter case, or kind
// `other` "no such organization".
asio::awaitable<Result<Organization>> org_find(ApiPtr api, std::string org_id16);
asio::awaitable<Result<OrgVaultState>> sync_api_org_vault_state(ApiPtr api, std::string org_id16);
asio::awaitable<Result<std::vector<OrgMember>>> sync_api_org_members(ApiPtr api, std::string org_id16);
// 409 "ORG_VAULT_EXISTS" becomes `orgVaultExists`.
asio::awaitable<Status> sync_api_org_vault_create(ApiPtr api, std::string org_id16, std::string vault_id16,
                                                  std::string wrap);
asio::awaitable<Status> sync_api_org_join(ApiPtr api, std::string org_id16);
asio::awaitable<Result<std::uint32_t>> sync_api_org_wraps_put(ApiPtr api, std::string org_id16,
                                                              std::uint32_t key_version,
                                                              std::vector<MemberWrap> wraps);
// Errors keep their kind, status and code for the caller's tests.
asio::awaitable<Status> sync_api_org_vault_delete(ApiPtr api, std::string org_id16);

// The wraps upload body, compact, keys in their fixed order (exposed for tests).
std::string org_wraps_body(std::uint32_t key_version, const std::vector<MemberWrap>& wraps);

}  // namespace tv
