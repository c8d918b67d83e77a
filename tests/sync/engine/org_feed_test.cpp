// An organization vault's feed and item writes as the program reads and writes them: the pages
// the service chooses, a cursor that does not move, a revision the service did not give, and a
// deletion record that cannot be deleted again.
#include <gtest/gtest.h>

#include "app/uuid.hpp"
#include "peers/fake_account/org_routes.hpp"
#include "support/sandbox.hpp"
#include "sync/api/items.hpp"
#include "sync/engine/org_engine.hpp"
#include "sync/engine/sync_fixture.hpp"
#include "vault/org/keys.hpp"
#include "vault/org/listing.hpp"

namespace {

namespace fs = std::filesystem;
using tvtest::SimDevice;

constexpr const char* kUser = "3f2b8c1e-5d4a-4e6f-9a7b-2c1d0e9f8a7b";
constexpr const char* kOrg = "0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6c";
constexpr const char* kPrivate =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n";

class OrgFeed : public tvtest::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    fake.add_user(tvpeers::FakeUser{kUser, "ada@example.org", "Ada Lovelace", "ada", 10});
    tvpeers::FakeOrg org;
    org.id = kOrg;
    org.name = "Acme";
    org.slug = "acme";
    org.members.push_back({kUser, true, true});
    tvpeers::fake_org_add(fake, std::move(org));
    a = std::make_unique<SimDevice>(fake, root / "a", "pc-a", kUser);
    ASSERT_TRUE(a->setup());
    orgs = std::make_shared<tv::SyncOrgEngine>(a->rt->engine);
    auto created = tvtest::run_async(tv::org_vault_create(orgs, kOrg));
    ASSERT_TRUE(created) << tv::error_display(created.error());
  }
  std::string items_path() const { return std::string("/api/organizations/") + kOrg + "/desktop-vault/items"; }
  tv::Result<tv::Json> add(const std::string& name) {
    tvtest::write_text(a->ssh() / name, kPrivate);
    return tvtest::run_async(tv::org_key_add(orgs, kOrg, name));
  }
  void fault(const std::function<void(tvpeers::FakeOrg&)>& f) { tvpeers::fake_org_update(fake, kOrg, f); }
  std::unique_ptr<SimDevice> a;
  tv::OrgEnginePtr orgs;
};

TEST_F(OrgFeed, PagesEndWhereTheServiceSaysAndItsFaultsStopTheCommand) {
  fs::create_directories(a->ssh());
  for (const char* name : {"one", "two", "three"}) ASSERT_TRUE(add(name));

  // The service ends its pages well before the limit asked for: every page is read in turn.
  fault([](tvpeers::FakeOrg& o) { o.page_size = 1; });
  const std::size_t asked = fake.count("GET", items_path());
  auto keys = tvtest::run_async(tv::org_keys(orgs, kOrg));
  ASSERT_TRUE(keys) << tv::error_display(keys.error());
  EXPECT_EQ(keys->size(), 3u);
  const auto pages = fake.requests_to("GET", items_path());
  ASSERT_EQ(pages.size(), asked + 3);
  EXPECT_EQ(pages[asked].target, items_path() + "?since=0&limit=200");
  EXPECT_NE(pages[asked + 1].target, pages[asked + 2].target) << "the cursor moves on";

  // A page that says more follows without moving its cursor ends the pull.
  fault([](tvpeers::FakeOrg& o) { o.stuck_cursor = 1; });
  auto stuck = tvtest::run_async(tv::org_keys(orgs, kOrg));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(tv::error_display(stuck.error()), "the server's change cursor did not advance");

  // A write answered with a revision other than the one it was sealed for is refused.
  fault([](tvpeers::FakeOrg& o) { o.skip_revision = 1; });
  auto skipped = add("four");
  ASSERT_FALSE(skipped);
  EXPECT_EQ(tv::error_display(skipped.error()), "the server assigned an unexpected revision");

  // A removed key is a deletion record, which is not removed again.
  keys = tvtest::run_async(tv::org_keys(orgs, kOrg));
  ASSERT_TRUE(keys);
  const std::string id = (*keys)[0]["itemId"];
  auto removed = tvtest::run_async(tv::org_key_remove(orgs, kOrg, id));
  ASSERT_TRUE(removed) << tv::error_display(removed.error());
  EXPECT_EQ(removed->size(), keys->size() - 1);
  const std::int64_t at = tvpeers::fake_org(fake, kOrg)->items.at(id).revision;
  auto again = tvtest::run_async(tv::sync_api_delete_item(a->api, *tv::uuid_bytes(kOrg), id, at));
  ASSERT_FALSE(again);
  EXPECT_EQ(tv::error_kind(again.error()), "http");
  EXPECT_EQ(again.error().number, 404u);
}

}  // namespace
