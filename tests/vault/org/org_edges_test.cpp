// The listing's member and count rules, creation under the pass lock and with an unreadable pins
// file, and the commands through the dispatcher.
#include <gtest/gtest.h>

#include "app/base64.hpp"
#include "app/hash.hpp"
#include "app/uuid.hpp"
#include "vault/org/keys.hpp"
#include "vault/org/listing.hpp"
#include "vault/org/membership.hpp"
#include "vault/org/org_fixture.hpp"

namespace {

using tvtest::run_on_runtime;
namespace fs = std::filesystem;

// Each test starts with one device for Alice and one organization that has her as a member but no
// vault yet. Tests that need a vault create it themselves.
class OrgEdges : public tvtest::OrgTest {
 protected:
  void SetUp() override {
    OrgTest::SetUp();
    alice = device(kAlice, "Alice");
    organization(kOrg, "Acme", "acme", {{kAlice, true}});
  }
  // The suffix selects a resource of the organization's vault; an empty one is the vault itself,
  // which creation posts to.
  std::string path(const char* suffix) { return std::string("/api/organizations/") + kOrg + "/desktop-vault" + suffix; }
  // Takes the first entry and so needs a listing that is not empty. A test that expects the
  // organization to be left out has to call org_list itself.
  tv::Json entry() { return ok(run_on_runtime(tv::org_list(alice.engine))).at(0); }
  tvtest::OrgDevice alice;
};

TEST_F(OrgEdges, PendingMembersAreOthersWithAUsableKeySortedByName) {
  ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
  const std::string key_a(32, 'a'), key_b(32, 'b'), key_c(32, 'c'), key_d(32, 'd');
  tv::Json members = tv::Json::array();
  // The key is passed as JSON so that a member can also have null in its place.
  auto add = [&](const std::string& id, const char* name, tv::Json key, bool wrap) {
    members.push_back({{"userId", id}, {"name", name}, {"identityPublicKey", key}, {"hasCurrentWrap", wrap}});
  };
  add(kAlice, "Alice", tv::base64_encode(alice.identity_public), false);  // the account itself
  // 31 bytes, one short of an identity key, so this member is not offered as pending.
  add("c0000000-0000-4000-8000-000000000001", "Short", tv::base64_encode(std::string(31, 'x')), false);
  // The spaces and the capital E must be gone in the result. The name sorts after "Zed": the
  // accented letter is not treated as an e.
  add(" E0000000-0000-4000-8000-000000000002 ", "émile", tv::base64_encode(key_a), false);
  add("d0000000-0000-4000-8000-000000000004", "alpha", tv::base64_encode(key_b), false);
  // Equal to the name before it when case is ignored, so the id decides: …03 comes before …04
  // although it was added later.
  add("d0000000-0000-4000-8000-000000000003", "Alpha", tv::base64_encode(key_c), false);
  add("f0000000-0000-4000-8000-000000000005", "Zed", tv::base64_encode(key_d), false);
  add("not-a-uuid", "Nobody", tv::base64_encode(key_d), false);
  // Already has the key, so it counts as a holder and is not pending. Alice's own row says false,
  // which leaves this one for the keyHolders of 1.
  add("f0000000-0000-4000-8000-000000000006", "Holder", nullptr, true);
  // Zed was approved with this key before, alpha (…04) with another one.
  ASSERT_TRUE(tv::org_members_pin(*alice.engine, kAlice, *tv::uuid_bytes(kOrg),
                                  {{"f0000000-0000-4000-8000-000000000005", tv::sha256_hex(key_d)},
                                   {"d0000000-0000-4000-8000-000000000004", tv::sha256_hex(key_a)}}));
  fake.add_fault("GET", path("/members"), tvpeers::Fault::answer(200, tv::Json{{"members", members}}.dump()));

  tv::Json e = entry();
  EXPECT_EQ(e["keyHolders"], 1);
  std::vector<std::string> order;
  for (const auto& p : e["pendingMembers"]) order.push_back(p["userId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"d0000000-0000-4000-8000-000000000003",
                                             "d0000000-0000-4000-8000-000000000004",
                                             "f0000000-0000-4000-8000-000000000005",
                                             "e0000000-0000-4000-8000-000000000002"}));
  EXPECT_EQ(e["pendingMembers"][0]["status"], "new");
  EXPECT_EQ(e["pendingMembers"][1]["status"], "changed");
  EXPECT_EQ(e["pendingMembers"][1]["oldFingerprint"], tv::fingerprint_group4(tv::sha256_hex(key_a)));
  EXPECT_EQ(e["pendingMembers"][2]["status"], "known");
  // An old fingerprint is given when the key has changed; for a known key it is null.
  EXPECT_EQ(e["pendingMembers"][2]["oldFingerprint"], nullptr);
}

TEST_F(OrgEdges, ItemsOfAVaultThisAccountCannotOpenAreCountedFromTheFeed) {
  ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
  // Without the account's keys the organization vault cannot be opened, so the count has to come
  // from the item feed's plain fields.
  alice.engine->set_account_keys(std::nullopt);
  // The last revision of an item decides. In the first feed a ends deleted and b ends present,
  // which counts 1. The second says there is more but its nextSeq does not move on, so the reading
  // has to stop instead of asking for the same page again.
  struct Case {
    const char* feed;
    int count;
  } cases[] = {
      {R"({"items":[{"itemId":"a","revision":1},{"itemId":"a","revision":2,"deleted":true},)"
       R"({"itemId":"b","revision":1,"deleted":true},{"itemId":"b","revision":2}]})", 1},
      {R"({"items":[{"itemId":"a","revision":1}],"nextSeq":0,"hasMore":true})", 1},
      {"{}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feed);
    fake.add_fault("GET", path("/items"), tvpeers::Fault::answer(200, c.feed));
    tv::Json e = entry();
    EXPECT_EQ(e["unlocked"], false);
    EXPECT_EQ(e["keyCount"], c.count);
  }
  // A feed that is not found counts as empty and the organization stays listed.
  fake.add_fault("GET", path("/items"), tvpeers::Fault::answer(404, "{}"));
  EXPECT_EQ(entry()["keyCount"], 0);
  // The item has no itemId, so it cannot be counted. The organization is dropped from the listing
  // and one line is added to the log.
  fake.add_fault("GET", path("/items"), tvpeers::Fault::answer(200, R"({"items":[{"revision":1}]})"));
  auto log_before = alice.log().size();
  EXPECT_TRUE(ok(run_on_runtime(tv::org_list(alice.engine))).empty()) << "an unreadable feed leaves it out";
  EXPECT_EQ(alice.log().size(), log_before + 1);
}

TEST_F(OrgEdges, CreationWaitsForThePassLock) {
  auto pass = run_on_runtime(alice.engine->pass_lock().lock());
  // Started without waiting. run_on_runtime would block here on a lock that this test itself
  // holds.
  auto created = tvtest::start_on_runtime(tv::org_vault_create(alice.engine, kOrg));
  // The command is under way and has reached the lock; nothing goes out while it is held.
  EXPECT_EQ(created.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(fake.count("POST", path("")), 0u);
  // Releasing the lock has to be enough for the command to finish, with a single POST.
  pass.release();
  ASSERT_EQ(created.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = created.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(fake.count("POST", path("")), 1u);
}

TEST_F(OrgEdges, AnUnreadablePinsFileIsNeverOverwritten) {
  fs::create_directories(alice.pins().parent_path());
  // Well-formed JSON that the pins reader still refuses, so the file must be kept as it is and not
  // treated as empty.
  tvtest::write_text(alice.pins(), R"({"version":1,"orgs":{"x":{"key":{"vaultId":"v","keyVersion":1}}}})");
  const std::string before = tvtest::read_text(alice.pins());
  tv::Json e = ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
  EXPECT_TRUE(fake_org(fake, kOrg)->vault) << "the vault exists all the same";
  EXPECT_EQ(e["exists"], true);
  // The vault exists on the server, but its key could not be pinned, so the entry does not show it
  // as unlocked.
  EXPECT_EQ(e["unlocked"], false);
  EXPECT_EQ(tvtest::read_text(alice.pins()), before);
  auto log = alice.log();
  ASSERT_GE(log.size(), 2u);
  // rfind with position 0 compares at the start alone, so this tests a prefix; the reason that
  // follows the path is left open.
  EXPECT_EQ(log[0].rfind("The key of the new organization vault was not remembered: " + alice.pins().string() + ": ", 0), 0u);
  EXPECT_NE(std::find_if(log.begin(), log.end(), [&](const std::string& t) {
              return t.rfind("Could not read the trusted organization keys: " + alice.pins().string(), 0) == 0;
            }), log.end());
  // The texts are in the account's log.json too.
  const std::string file = tvtest::read_text(alice.data / "sync" / kAlice / "log.json");
  EXPECT_NE(file.find("Organization vault created"), std::string::npos);
  // The trust command cannot read the file either: its error, nothing written.
  auto trust = run_on_runtime(tv::org_vault_trust_key(alice.engine, kOrg));
  ASSERT_FALSE(trust);
  EXPECT_EQ(tv::error_kind(trust.error()), "other");
  EXPECT_EQ(tvtest::read_text(alice.pins()), before);
}

TEST_F(OrgEdges, AnOrganizationListedWithAnUpperCaseIdIsFound) {
  const char* upper = "1B7E2C1A-4D3F-4E5A-9B6C-1D2E3F4A5B6D";
  organization(upper, "Upper", "up", {{kAlice, true}});
  // The server lists the id in capitals and the command gets it in small letters. They must match,
  // and the answer carries the small letters.
  tv::Json created = ok(run_on_runtime(tv::org_vault_create(alice.engine, "1b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6d")));
  EXPECT_EQ(created["orgId"], "1b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6d");
  EXPECT_EQ(created["name"], "Upper");
  // Differs from the listed id in its first digit.
  auto missing = run_on_runtime(tv::org_keys(alice.engine, "2b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6d"));
  EXPECT_EQ(tv::error_display(missing.error()), "no such organization");
}

TEST_F(OrgEdges, CommandsAnswerThroughTheDispatcher) {
  auto runtime = app().states.get<tv::OrgRuntime>();
  ASSERT_TRUE(runtime && runtime->engine) << "the composition root registers the organization runtime";
  // Asked before the engine is exchanged: the application's own engine has no open vault here, and
  // the command answers with an error kind instead of a list.
  tv::Answer locked = call("org_keys", {{"orgId", kOrg}});
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.value["kind"], "vaultLocked");

  // From here on the registered commands work on Alice's engine and the fake server, so argument
  // reading and answers are tested together.
  runtime->engine = alice.engine;
  tv::Answer listed = call("org_list");
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(listed.value.size(), 1u);
  // A leading space in the id is removed, and the answer has the plain id.
  tv::Answer created = call("org_vault_create", {{"orgId", std::string(" ") + kOrg}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  EXPECT_EQ(created.value["orgId"], kOrg);
  // A null approve is accepted like an argument left out.
  tv::Answer refreshed = call("org_vault_sync", {{"orgId", kOrg}, {"approve", nullptr}});
  EXPECT_TRUE(refreshed.ok) << refreshed.value.dump();
  // One approval without a fingerprint. The arguments are refused with a plain string naming the
  // field, not an object with kind and message.
  tv::Answer bad = call("org_vault_sync", {{"orgId", kOrg}, {"approve", {{{"userId", kAlice}}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid args `approve` for command `org_vault_sync`: missing field `fingerprint`");
  // Braces are not accepted here, although item ids may have them when a blob is opened.
  tv::Answer braced = call("org_key_install", {{"orgId", std::string("{") + kOrg + "}"}, {"itemId", "x"}});
  EXPECT_EQ(braced.value["message"], "invalid name: organization id must be a UUID");
  tv::Answer no_key = call("org_key_remove", {{"orgId", kOrg}, {"itemId", "x"}});
  EXPECT_EQ(no_key.value["message"], "no such organization key");

  // Without an engine a command still answers, with a message giving the cause.
  runtime->engine = nullptr;
  EXPECT_EQ(call("org_list").value["message"], "sync is unavailable: no home or app data folder");
}

}  // namespace
