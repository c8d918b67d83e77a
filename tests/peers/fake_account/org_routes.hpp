#pragma once
// The organization side of the fake account service: organizations with members and editors,
// one desktop vault per organization with a wrap per member and key version, the members'
// identity keys, and the vault's items feed with revision checks.
//
// A wrap is made for the identity key its member had when it was stored; once the member's
// identity changes (the personal vault deleted, or set up again) that wrap holds nothing: the
// member no longer counts as a key holder, and the vault may be deleted although it is kept.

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
  std::int64_t updated_ms = 0;  // the time of this revision, as the feed hands it out
};

struct FakeOrgWrap {
  std::uint32_t key_version = 0;
  std::string wrapped_key;  // base64 as sent
  // The member's identity key (base64; empty: none) when the wrap was stored; none: whatever
  // the member holds (a wrap a test put in place).
  std::optional<std::string> identity;
};

struct FakeOrgVault {
  std::string vault_id;
  std::uint32_t key_version = 1;
  std::map<std::string, FakeOrgWrap> wraps;  // user -> the wrap stored last
};

struct FakeOrg {
  std::string id, name, slug;
  std::vector<FakeOrgMember> members;
  std::optional<FakeOrgVault> vault;
  std::map<std::string, FakeOrgItem> items;  // item id (lower case) -> item
  std::int64_t seq = 0;
  // Faults of the items routes, as the personal vault's (FakeSync) has them.
  std::size_t page_size = 0;  // 0: the client's limit decides where a page ends
  int stuck_cursor = 0;       // the next feed pages say hasMore with an unmoved nextSeq (count)
  int skip_revision = 0;      // the next writes answer base + 2 while storing base + 1 (count)
};

struct FakeOrgs {
  std::vector<FakeOrg> orgs;
  // user id -> identity public key, base64; a member without one shows the key of the sync
  // vault header the user stored, if any.
  std::map<std::string, std::string> identities;
};

// The member's identity key as the service knows it now (base64), none when it has none. The
// fake's lock must be held.
std::optional<std::string> fake_member_identity(FakeAccount& f, const std::string& user_id);
// The member's personal vault is gone, and with it the identity key a test may have set. The
// fake's lock must be held.
void fake_member_identity_gone(FakeAccount& f, const std::string& user_id);
// Whether the member holds the vault's current key: a wrap of the current key version made for
// the identity key the member has now. The fake's lock must be held.
bool fake_holds_current_key(FakeAccount& f, const FakeOrgVault& v, const std::string& user_id);

// Test-side access; each takes the fake's lock.
void fake_org_add(FakeAccount& f, FakeOrg org);
void fake_org_set_identity(FakeAccount& f, const std::string& user_id, const std::string& public_b64);
std::optional<FakeOrg> fake_org(FakeAccount& f, const std::string& org_id);
void fake_org_update(FakeAccount& f, const std::string& org_id, const std::function<void(FakeOrg&)>& change);

}  // namespace tvpeers
