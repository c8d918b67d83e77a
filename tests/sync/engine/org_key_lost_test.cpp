// The only holder of an organization's key deletes the sync vault (and with it the identity its
// wrap was made for): the organization's vault is then listed with no key holder, the stage in
// which an editor is offered to re-create it, and after setting sync up again the editor does.
#include <gtest/gtest.h>

#include "app/base64.hpp"
#include "peers/fake_account/org_routes.hpp"
#include "support/sandbox.hpp"
#include "sync/engine/org_engine.hpp"
#include "sync/engine/sync_fixture.hpp"
#include "vault/org/listing.hpp"
#include "vault/org/membership.hpp"

namespace {

using tvtest::SimDevice;

constexpr const char* kUser = "3f2b8c1e-5d4a-4e6f-9a7b-2c1d0e9f8a7b";
constexpr const char* kOrg = "0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6c";

class OrgKeyLost : public tvtest::FakeServiceTest {};

tv::Json org_entry(const tv::OrgEnginePtr& engine) {
  auto all = tvtest::run_async(tv::org_list(engine));
  EXPECT_TRUE(all) << (all ? "" : tv::error_display(all.error()));
  if (all) {
    for (const auto& e : *all) {
      if (e["orgId"] == kOrg) return e;
    }
  }
  ADD_FAILURE() << "the organization is not listed";
  return {};
}

TEST_F(OrgKeyLost, DeletingTheSyncVaultOfTheOnlyHolderLeavesTheOrganizationWithNoKeyHolder) {
  fake.add_user(tvpeers::FakeUser{kUser, "ada@example.org", "Ada Lovelace", "ada", 10});
  tvpeers::FakeOrg org;
  org.id = kOrg;
  org.name = "Acme";
  org.slug = "acme";
  org.members.push_back({kUser, true, true});
  tvpeers::fake_org_add(fake, std::move(org));
  SimDevice a(fake, root / "a", "pc-a", kUser);
  ASSERT_TRUE(a.setup());
  auto keys = tv::sync_require_keys(*a.rt->engine);
  ASSERT_TRUE(keys);
  tvpeers::fake_org_set_identity(fake, kUser, tv::base64_encode(std::string(keys->identityPublic.view())));
  tv::OrgEnginePtr orgs = std::make_shared<tv::SyncOrgEngine>(a.rt->engine);
  auto created = tvtest::run_async(tv::org_vault_create(orgs, kOrg));
  ASSERT_TRUE(created) << tv::error_display(created.error());
  EXPECT_EQ(org_entry(orgs)["keyHolders"], 1);

  auto reset = tvtest::run_async(tv::cmd_sync_reset_vault(a.rt));
  ASSERT_TRUE(reset) << tv::error_display(reset.error());
  const tv::Json lost = org_entry(orgs);
  EXPECT_EQ(lost["exists"], true);
  EXPECT_EQ(lost["unlocked"], false);
  EXPECT_EQ(lost["canEdit"], true);
  EXPECT_EQ(lost["keyHolders"], 0) << lost.dump();

  // Set up again with a new identity: the key stays lost, and the editor's way out, recreating
  // the vault, is not refused by the service for the wrap made for the old identity.
  ASSERT_TRUE(a.setup());
  EXPECT_EQ(org_entry(orgs)["keyHolders"], 0);
  auto recreated = tvtest::run_async(tv::org_vault_recreate(orgs, kOrg));
  ASSERT_TRUE(recreated) << tv::error_display(recreated.error());
  EXPECT_EQ((*recreated)["unlocked"], true);
  EXPECT_EQ((*recreated)["keyHolders"], 1);
}

}  // namespace
