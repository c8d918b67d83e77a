#pragma once
// One organization as the organization view shows it, the listing of every organization of the
// account, and the creation of an organization's vault.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "vault/org/api.hpp"
#include "vault/org/engine.hpp"
#include "vault/org/pins.hpp"

namespace tv {

struct OrgListEntry {
  std::string orgId;
  std::string name;
  std::string slug;
  bool exists = false;
  bool joined = false;
  bool unlocked = false;
  bool canEdit = false;
  std::uint64_t keyCount = 0;
  std::vector<PendingMember> pendingMembers;
  bool keyChanged = false;
  std::optional<std::uint64_t> keyHolders;
};

Json org_list_entry_to_json(const OrgListEntry& e);

// The entry of one organization; none when it is not shown (an id that is not a UUID, a vault
// state answered 403 or 404).
asio::awaitable<Result<std::optional<OrgListEntry>>> org_list_entry_build(OrgEnginePtr engine, Organization org);
// The entry of the organization with that id; `other` "the organization vault is not
// available" when it is not shown.
asio::awaitable<Result<OrgListEntry>> org_list_entry_for(OrgEnginePtr engine, std::string org_id16);
// A new vault with a new key, the account's own wrap, and the pin of the new key.
asio::awaitable<Status> org_vault_create_run(OrgEnginePtr engine, std::string org_id16, const VaultKeys& keys);

asio::awaitable<Result<Json>> org_list(OrgEnginePtr engine);
asio::awaitable<Result<Json>> org_vault_create(OrgEnginePtr engine, std::string org_id);

}  // namespace tv
