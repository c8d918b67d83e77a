#pragma once
// The organization side of the fake account service: organizations with members and editors,
// one desktop vault per organization with a wrap per member and key version, the members'
// identity keys, and the vault's items feed with revision checks.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peers/fake_account/fake_account.hpp"

namespace tvpeers {

struct FakeOrgMember {
  std::string user_id;
  bool editor = false;
  bool joined = false;
};

struct FakeOrgItem {
  std::int64_t revision = 0;
  std::int64_t seq = 0;
  std::string ciphertext;  // base64 as sent
  std::uint32_t key_version = 0;
  bool deleted = false;
  std::string device_id;
};

struct FakeOrgVault {
  std::string vault_id;
  std::uint32_t key_version = 1;
  std::map<std::string, std::pair<std::uint32_t, std::string>> wraps;  // user -> (version, base64)
};

struct FakeOrg {
  std::string id, name, slug;
  std::vector<FakeOrgMember> members;
  std::optional<FakeOrgVault> vault;
  std::map<std::string, FakeOrgItem> items;  // item id (lower case) -> item
  std::int64_t seq = 0;
};

struct FakeOrgs {
  std::vector<FakeOrg> orgs;
  // user id -> identity public key, base64; a member without one shows the key of the sync
  // vault header the user stored, if any.
  std::map<std::string, std::string> identities;
};

// Test-side access; each takes the fake's lock.
void fake_org_add(FakeAccount& f, FakeOrg org);
void fake_org_set_identity(FakeAccount& f, const std::string& user_id, const std::string& public_b64);
std::optional<FakeOrg> fake_org(FakeAccount& f, const std::string& org_id);
void fake_org_update(FakeAccount& f, const std::string& org_id, const std::function<void(FakeOrg&)>& change);

}  // namespace tvpeers
