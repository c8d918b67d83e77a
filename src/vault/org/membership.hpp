#pragma once
// Who holds an organization vault's key: the join request, the grant of the key to approved
// members, accepting a changed key on this PC, and the re-creation of a vault nobody can open.

#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "vault/org/engine.hpp"

namespace tv {

struct MemberApproval {
  std::string userId;
  std::string fingerprint;
};

// The display fingerprint of a 32-byte identity key.
std::string key_fingerprint(std::string_view public_key);
// White space removed, letters lower-cased; an empty approval never matches.
std::string fingerprint_compact(std::string_view text);
bool fingerprints_equal(std::string_view approved, std::string_view computed);

// Records approved identities in orgs.json.
Status org_members_pin(OrgEngine& engine, std::string_view user_id, std::string_view org_id16,
                       const std::vector<std::pair<std::string, std::string>>& pins);

// Reads one element of the `approve` argument: both texts required, other keys ignored.
void from_json(const Json& j, MemberApproval& a);

asio::awaitable<Result<Json>> org_vault_join(OrgEnginePtr engine, std::string org_id);
asio::awaitable<Result<Json>> org_vault_sync(OrgEnginePtr engine, std::string org_id,
                                             std::vector<MemberApproval> approve);
asio::awaitable<Result<Json>> org_vault_trust_key(OrgEnginePtr engine, std::string org_id);
asio::awaitable<Result<Json>> org_vault_recreate(OrgEnginePtr engine, std::string org_id);

}  // namespace tv
