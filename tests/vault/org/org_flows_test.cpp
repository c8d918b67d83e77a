// Two and three accounts on one fake service: creating an organization vault, joining it,
// granting the key by fingerprint, sharing and installing SSH keys, and the refusals on the way.
#include <gtest/gtest.h>

#include "app/base64.hpp"
#include "app/hash.hpp"
#include "app/json.hpp"
#include "app/uuid.hpp"
#include "vault/org/keys.hpp"
#include "vault/org/listing.hpp"
#include "vault/org/membership.hpp"
#include "vault/org/org_fixture.hpp"
#include "vault/org/wrap.hpp"

namespace {

using tvtest::run_on_runtime;
namespace fs = std::filesystem;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* kPrivate = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n";

class OrgFlows : public tvtest::OrgTest {
 protected:
  void SetUp() override {
    OrgTest::SetUp();
    alice = device(kAlice, "Alice");
    bob = device(kBob, "Bob");
    organization(kOrg, "Acme", "Acme Corp.", {{kAlice, true}, {kBob, false}});
  }
  tv::Json list(tvtest::OrgDevice& d) { return ok(run_on_runtime(tv::org_list(d.engine))); }
  tv::Json entry(tvtest::OrgDevice& d) {
    tv::Json all = list(d);
    for (auto& e : all) {
      if (e["orgId"] == kOrg) return e;
    }
    ADD_FAILURE() << "the organization is not listed";
    return {};
  }
  // Alice creates the vault, Bob joins and Alice grants him the key by the fingerprint she saw.
  void share_with_bob() {
    ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
    ok(run_on_runtime(tv::org_vault_join(bob.engine, kOrg)));
    tv::Json pending = entry(alice)["pendingMembers"];
    ASSERT_EQ(pending.size(), 1u);
    ok(run_on_runtime(tv::org_vault_sync(alice.engine, kOrg, {{kBob, pending[0]["fingerprint"]}})));
  }
  void write_key(tvtest::OrgDevice& d, const std::string& name) {
    fs::create_directories(d.home / ".ssh");
    tvtest::write_text(d.home / ".ssh" / name, kPrivate);
    tvtest::write_text(d.home / ".ssh" / (name + ".pub"), "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA deploy@acme\n");
  }
  // The account's sync vault was deleted and set up again: a new identity, which the service
  // now hands out for it.
  void new_identity(tvtest::OrgDevice& d) {
    auto identity = tv::identity_keypair_new();
    tv::VaultKeys keys;
    keys.owner = d.user;
    keys.keys = tv::item_keys_new(*tv::uuid_bytes(tv::uuid_v4()), 1, tv::random_key32(), tv::VaultScope{});
    keys.identitySecret = identity.secret;
    keys.identityPublic = identity.public_key;
    d.engine->set_account_keys(keys);
    d.identity_public = std::string(identity.public_key.view());
    tvpeers::fake_org_set_identity(fake, d.user, tv::base64_encode(d.identity_public));
  }
  tvtest::OrgDevice alice, bob;
};

TEST_F(OrgFlows, AliceCreatesBobJoinsIsApprovedByFingerprintAndInstallsASharedKey) {
  tv::Json created = ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
  EXPECT_EQ(created["exists"], true);
  EXPECT_EQ(created["unlocked"], true);
  EXPECT_EQ(created["canEdit"], true);
  EXPECT_EQ(created["keyHolders"], 1);
  ASSERT_EQ(created["pendingMembers"].size(), 1u);
  const tv::Json bob_pending = created["pendingMembers"][0];
  EXPECT_EQ(bob_pending["userId"], kBob);
  EXPECT_EQ(bob_pending["status"], "new");
  EXPECT_EQ(bob_pending["fingerprint"], tv::key_fingerprint(bob.identity_public));
  EXPECT_EQ(bob_pending["fingerprint"].get<std::string>().size(), 39u);

  // Bob sees the vault but cannot open it yet; the join is recorded by the service.
  tv::Json before = ok(run_on_runtime(tv::org_vault_join(bob.engine, kOrg)));
  EXPECT_EQ(before["joined"], true);
  EXPECT_EQ(before["unlocked"], false);
  EXPECT_EQ(before["keyHolders"], nullptr);
  auto locked = run_on_runtime(tv::org_keys(bob.engine, kOrg));
  ASSERT_FALSE(locked);
  EXPECT_EQ(tv::error_kind(locked.error()), "vaultLocked");

  // Typed without spaces and in capitals, the fingerprint still matches.
  std::string typed;
  for (char c : bob_pending["fingerprint"].get<std::string>()) {
    if (c != ' ') typed.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  tv::Json granted = ok(run_on_runtime(tv::org_vault_sync(alice.engine, kOrg, {{kBob, typed}})));
  EXPECT_EQ(granted["keyHolders"], 2);
  EXPECT_TRUE(granted["pendingMembers"].empty());
  auto wraps = fake.requests_to("PUT", std::string("/api/organizations/") + kOrg + "/desktop-vault/wraps");
  ASSERT_EQ(wraps.size(), 1u);
  tv::Json body = tv::Json::parse(wraps[0].body);
  EXPECT_EQ(body["keyVersion"], 1);
  EXPECT_EQ(body["wraps"][0]["userId"], kBob);
  EXPECT_EQ(body["wraps"][0]["wrappedKey"].get<std::string>().size(), 140u);
  EXPECT_EQ(wraps[0].body.find(' '), std::string::npos) << "compact body";
  // Alice pinned Bob's identity.
  tv::Json alice_pins = tv::Json::parse(tvtest::read_text(alice.pins()));
  EXPECT_EQ(alice_pins["orgs"][kOrg]["members"][kBob], tv::sha256_hex(bob.identity_public));

  // Alice shares a key pair; Bob lists it and installs it under the organization's prefix.
  write_key(alice, "deploy");
  tv::Json added = ok(run_on_runtime(tv::org_key_add(alice.engine, kOrg, "deploy")));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["name"], "deploy");
  EXPECT_EQ(added[0]["addedBy"], kAlice);
  EXPECT_EQ(added[0]["installedAs"], nullptr);

  tv::Json seen = ok(run_on_runtime(tv::org_keys(bob.engine, kOrg)));
  ASSERT_EQ(seen.size(), 1u);
  tv::Json installed = ok(run_on_runtime(tv::org_key_install(bob.engine, kOrg, seen[0]["itemId"])));
  const fs::path key = bob.home / ".ssh" / "acme-corp_deploy";
  EXPECT_EQ(installed["path"], key.string());
  EXPECT_EQ(tvtest::read_text(key), kPrivate);
  EXPECT_EQ(tvtest::file_mode(key) & 0777, 0600u);
  EXPECT_EQ(tvtest::file_mode(fs::path(key.string() + ".pub")) & 0777, 0644u);
  EXPECT_EQ(ok(run_on_runtime(tv::org_keys(bob.engine, kOrg)))[0]["installedAs"], key.string());
  // Installing again never replaces the file.
  auto again = run_on_runtime(tv::org_key_install(bob.engine, kOrg, seen[0]["itemId"]));
  ASSERT_FALSE(again);
  EXPECT_EQ(tv::error_kind(again.error()), "alreadyExists");

  // Bob's device pinned the key on first use.
  tv::Json bob_pins = tv::Json::parse(tvtest::read_text(bob.pins()));
  EXPECT_EQ(bob_pins["version"], 1);
  EXPECT_EQ(bob_pins["orgs"][kOrg]["key"]["keyVersion"], 1);
  EXPECT_EQ(bob_pins["orgs"][kOrg]["key"]["commitment"].get<std::string>().size(), 64u);
}

TEST_F(OrgFlows, AKeySwappedByTheServiceIsReportedUntilTheUserTrustsIt) {
  share_with_bob();
  ASSERT_EQ(entry(bob)["unlocked"], true);
  const std::string pins_before = tvtest::read_text(bob.pins());

  // The service hands Bob a wrap of another key for the same vault and version.
  const std::string org16 = *tv::uuid_bytes(kOrg);
  auto other = tv::org_key_wrap(org16, 1, *tv::uuid_bytes(kBob), bob.identity_public, tv::random_key32());
  ASSERT_TRUE(other);
  tvpeers::fake_org_update(fake, kOrg, [&](tvpeers::FakeOrg& o) { o.vault->wraps[kBob] = {1, tv::base64_encode(*other), std::nullopt}; });

  tv::Json changed = entry(bob);
  EXPECT_EQ(changed["unlocked"], false);
  EXPECT_EQ(changed["keyChanged"], true);
  auto refused = run_on_runtime(tv::org_keys(bob.engine, kOrg));
  ASSERT_FALSE(refused);
  EXPECT_EQ(tv::error_kind(refused.error()), "orgKeyChanged");
  EXPECT_EQ(tvtest::read_text(bob.pins()), pins_before) << "never silently re-pinned";
  auto warnings = bob.log();
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& t) { return t.find("different vault key") != std::string::npos; }),
            1)
      << "warned once";

  // The user accepts the key now handed out: the pin is replaced, the member pins stay.
  tv::Json trusted = ok(run_on_runtime(tv::org_vault_trust_key(bob.engine, kOrg)));
  EXPECT_EQ(trusted["unlocked"], true);
  EXPECT_EQ(trusted["keyChanged"], false);
  EXPECT_NE(tvtest::read_text(bob.pins()), pins_before);
  EXPECT_EQ(bob.log().back(), "Acme: the new organization vault key is accepted on this PC");
}

TEST_F(OrgFlows, GrantRefusalsSendNothing) {
  auto carol = device(kCarol, "Carol");
  tvpeers::fake_org_update(fake, kOrg, [&](tvpeers::FakeOrg& o) { o.members.push_back({kCarol, false, false}); });
  ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
  const std::string wraps_path = std::string("/api/organizations/") + kOrg + "/desktop-vault/wraps";
  const std::string bob_fp = tv::key_fingerprint(bob.identity_public);

  struct Case {
    const char* what;
    std::vector<tv::MemberApproval> approve;
    const char* kind;  // nullptr: answers with the entry
  } cases[] = {
      {"Bob's approval with Carol's fingerprint fails after A is fine", {{kCarol, tv::key_fingerprint(carol.identity_public)}, {kBob, tv::key_fingerprint(carol.identity_public)}}, "memberKeyChanged"},
      {"an empty fingerprint never matches", {{kBob, ""}}, "memberKeyChanged"},
      {"blank fingerprint", {{kBob, " \t "}}, "memberKeyChanged"},
      {"a user id that is no UUID", {{"bob", bob_fp}}, "invalidName"},
      {"someone who is not a member is skipped", {{"d0000000-0000-4000-8000-000000000004", bob_fp}}, nullptr},
      {"the account itself already holds the key", {{kAlice, "anything"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run_on_runtime(tv::org_vault_sync(alice.engine, kOrg, c.approve));
    if (c.kind) {
      ASSERT_FALSE(r);
      EXPECT_EQ(tv::error_kind(r.error()), c.kind);
    } else {
      EXPECT_TRUE(r);
    }
    EXPECT_EQ(fake.count("PUT", wraps_path), 0u);
  }
  auto log = alice.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Bob: the member's key changed after it was checked — access not granted"),
            log.end());

  // Only an editor grants, only an unlocked account, only for an existing vault.
  auto by_bob = run_on_runtime(tv::org_vault_sync(bob.engine, kOrg, {{kCarol, "x"}}));
  EXPECT_EQ(tv::error_display(by_bob.error()), "only an editor of the organization vault can grant access");
  EXPECT_TRUE(run_on_runtime(tv::org_vault_sync(bob.engine, kOrg, {}))) << "a refresh needs no editor right";
  alice.engine->set_account_keys(std::nullopt);
  auto locked = run_on_runtime(tv::org_vault_sync(alice.engine, kOrg, {}));
  EXPECT_EQ(tv::error_kind(locked.error()), "vaultLocked");
}

TEST_F(OrgFlows, TwoApprovalsOfOneMemberAreBothSentAndPinned) {
  ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
  const std::string fp = tv::key_fingerprint(bob.identity_public);
  ok(run_on_runtime(tv::org_vault_sync(alice.engine, kOrg, {{kBob, fp}, {upper(kBob), fp}})));
  auto wraps = fake.requests_to("PUT", std::string("/api/organizations/") + kOrg + "/desktop-vault/wraps");
  ASSERT_EQ(wraps.size(), 1u);
  tv::Json body = tv::Json::parse(wraps[0].body);
  ASSERT_EQ(body["wraps"].size(), 2u);
  EXPECT_EQ(body["wraps"][1]["userId"], kBob) << "sent in the canonical form";
  EXPECT_EQ(alice.log().back(), "Organization key granted to approved members: 2");
  // Both wraps open for Bob; the second one is what the service keeps.
  EXPECT_EQ(entry(bob)["unlocked"], true);
}

TEST_F(OrgFlows, CreationTwiceAndRecreation) {
  ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
  const std::string pins = tvtest::read_text(alice.pins());
  auto twice = run_on_runtime(tv::org_vault_create(alice.engine, kOrg));
  ASSERT_FALSE(twice);
  EXPECT_EQ(tv::error_kind(twice.error()), "orgVaultExists");
  EXPECT_EQ(tvtest::read_text(alice.pins()), pins);
  auto by_member = run_on_runtime(tv::org_vault_recreate(bob.engine, kOrg));
  EXPECT_EQ(tv::error_display(by_member.error()), "only an editor of the organization vault can re-create it");

  // While Alice opens the key, the vault is never thrown away.
  auto held = run_on_runtime(tv::org_vault_recreate(alice.engine, kOrg));
  EXPECT_EQ(tv::error_kind(held.error()), "orgVaultExists");
  EXPECT_EQ(fake.count("DELETE", std::string("/api/organizations/") + kOrg + "/desktop-vault"), 0u);

  // Alice's wrap is lost: the old vault goes and a new one with a new key takes its place.
  const std::string old_vault = fake_org(fake, kOrg)->vault->vault_id;
  tvpeers::fake_org_update(fake, kOrg, [](tvpeers::FakeOrg& o) { o.vault->wraps.clear(); });
  tv::Json recreated = ok(run_on_runtime(tv::org_vault_recreate(alice.engine, kOrg)));
  EXPECT_EQ(recreated["unlocked"], true);
  EXPECT_NE(fake_org(fake, kOrg)->vault->vault_id, old_vault);
  EXPECT_EQ(alice.log().back(), "The organization vault was re-created with a new key: the keys of the old vault are lost");

  // The service refuses the deletion because someone still holds the key.
  tvpeers::fake_org_update(fake, kOrg, [](tvpeers::FakeOrg& o) { o.vault->wraps.clear(); });
  fake.add_fault("DELETE", std::string("/api/organizations/") + kOrg + "/desktop-vault",
                 tvpeers::Fault::answer(409, R"({"error":{"code":"ORG_KEY_HELD","message":"held"}})"));
  EXPECT_EQ(tv::error_kind(run_on_runtime(tv::org_vault_recreate(alice.engine, kOrg)).error()), "orgVaultExists");
}

TEST_F(OrgFlows, TheOnlyHoldersWrapThatItsAccountCanNoLongerOpenLeavesTheVaultKeyLost) {
  ok(run_on_runtime(tv::org_vault_create(alice.engine, kOrg)));
  EXPECT_EQ(entry(alice)["keyHolders"], 1);
  EXPECT_EQ(entry(alice)["unlocked"], true);
  const std::string old_vault = fake_org(fake, kOrg)->vault->vault_id;

  // Alice's sync vault is deleted and set up again: a new identity, and her wrap of the
  // organization key was made for the old one.
  new_identity(alice);
  const tv::Json lost = entry(alice);
  EXPECT_EQ(lost["exists"], true);
  EXPECT_EQ(lost["unlocked"], false);
  EXPECT_EQ(lost["canEdit"], true);
  EXPECT_EQ(lost["keyHolders"], 0) << "a wrap its account cannot open holds nothing";

  // What the page then offers, "Recreate vault…", replaces the vault: the service, too, counts
  // no holder in a wrap made for an identity its member no longer has.
  tv::Json recreated = ok(run_on_runtime(tv::org_vault_recreate(alice.engine, kOrg)));
  EXPECT_EQ(recreated["unlocked"], true);
  EXPECT_EQ(recreated["keyHolders"], 1);
  EXPECT_EQ(fake.count("DELETE", std::string("/api/organizations/") + kOrg + "/desktop-vault"), 1u);
  EXPECT_NE(fake_org(fake, kOrg)->vault->vault_id, old_vault);
  // The new key is the one this PC trusts now, and its editor shares keys again.
  write_key(alice, "deploy");
  tv::Json added = ok(run_on_runtime(tv::org_key_add(alice.engine, kOrg, "deploy")));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["name"], "deploy");
}

TEST_F(OrgFlows, AMemberWhoseIdentityChangedHoldsNoKeyButOneWhoKeptItStillDoes) {
  share_with_bob();
  const std::string vault_path = std::string("/api/organizations/") + kOrg + "/desktop-vault";

  // Alice lost her identity; Bob still opens the key, so the vault stays.
  new_identity(alice);
  EXPECT_EQ(entry(alice)["keyHolders"], 1);
  EXPECT_EQ(tv::error_kind(run_on_runtime(tv::org_vault_recreate(alice.engine, kOrg)).error()), "orgVaultExists");
  // The service says the same when asked to delete it.
  auto refused = run_on_runtime(tv::sync_api_org_vault_delete(alice.api, *tv::uuid_bytes(kOrg)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().a, "ORG_KEY_HELD");
  EXPECT_TRUE(fake_org(fake, kOrg)->vault);

  // Bob sets his personal vault up again too: his wrap was for his old identity. He is listed as
  // waiting with a changed key, and nobody holds the key any more.
  new_identity(bob);
  const tv::Json lost = entry(alice);
  EXPECT_EQ(lost["keyHolders"], 0) << lost.dump();
  tv::Json recreated = ok(run_on_runtime(tv::org_vault_recreate(alice.engine, kOrg)));
  EXPECT_EQ(recreated["unlocked"], true);
  ASSERT_EQ(recreated["pendingMembers"].size(), 1u);
  EXPECT_EQ(recreated["pendingMembers"][0]["userId"], kBob);
  EXPECT_EQ(recreated["pendingMembers"][0]["fingerprint"], tv::key_fingerprint(bob.identity_public));
  EXPECT_EQ(fake.count("DELETE", vault_path), 2u);
  // Granted again for his new identity, Bob holds the new key.
  tv::Json granted = ok(run_on_runtime(
      tv::org_vault_sync(alice.engine, kOrg, {{kBob, recreated["pendingMembers"][0]["fingerprint"]}})));
  EXPECT_EQ(granted["keyHolders"], 2);
  EXPECT_EQ(entry(bob)["unlocked"], true);
}

TEST_F(OrgFlows, RecreationWithoutAVaultToDelete) {
  const std::string vault_path = std::string("/api/organizations/") + kOrg + "/desktop-vault";
  // No vault at all: created without a DELETE.
  EXPECT_EQ(ok(run_on_runtime(tv::org_vault_recreate(alice.engine, kOrg)))["unlocked"], true);
  EXPECT_EQ(fake.count("DELETE", vault_path), 0u);
  // The service says a vault exists that it then cannot find to delete (404): created as well.
  tvpeers::fake_org_update(fake, kOrg, [](tvpeers::FakeOrg& o) { o.vault.reset(); });
  fake.add_fault("GET", vault_path,
                 tvpeers::Fault::answer(200, R"({"exists":true,"canEdit":true,"vault":{"vaultId":"5a5a5a5a-0000-4000-8000-000000000001","keyVersion":3}})"));
  EXPECT_EQ(ok(run_on_runtime(tv::org_vault_recreate(alice.engine, kOrg)))["unlocked"], true);
  EXPECT_EQ(fake.count("DELETE", vault_path), 1u);
  EXPECT_TRUE(fake_org(fake, kOrg)->vault);
}

TEST_F(OrgFlows, AnItemThatFailsVerificationIsLeftOutWithAWarningEveryTime) {
  share_with_bob();
  write_key(alice, "deploy");
  ok(run_on_runtime(tv::org_key_add(alice.engine, kOrg, "deploy")));

  // An item sealed under the organization key whose kind is the personal vault's.
  auto opened = run_on_runtime(tv::org_vault_open(alice.engine, *tv::uuid_bytes(kOrg)));
  ASSERT_TRUE(opened);
  tv::Plaintext p;
  p.kind = "ssh_key";
  p.name = "stray";
  p.data = tv::Json{{"private", kPrivate}, {"public", nullptr}};
  auto bytes = tv::plaintext_to_json(p);
  const std::string id16 = tv::item_id_for(opened->keys, "ssh_key", "stray");
  auto stored = run_on_runtime(tv::sync_api_put_item(
      alice.api, *tv::uuid_bytes(kOrg), tv::uuid_text(id16),
      tv::item_seal(opened->keys, id16, 1, std::string_view(bytes->data(), bytes->size())), 0, 1));
  ASSERT_TRUE(stored && !stored->conflict());
  // And one that does not open at all.
  const std::string junk16 = *tv::uuid_bytes("e0000000-0000-4000-8000-000000000005");
  ASSERT_TRUE(run_on_runtime(tv::sync_api_put_item(alice.api, *tv::uuid_bytes(kOrg), tv::uuid_text(junk16),
                                                   std::string(60, 'x'), 0, 1)));

  for (int round = 0; round < 2; ++round) {
    tv::Json keys = ok(run_on_runtime(tv::org_keys(bob.engine, kOrg)));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["name"], "deploy");
  }
  auto log = bob.log();
  const std::string stray = "Organization key " + tv::uuid_text(id16) + " failed verification";
  EXPECT_EQ(std::count(log.begin(), log.end(), stray), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Organization key " + tv::uuid_text(junk16) + " failed verification"), 2);
  EXPECT_EQ(entry(bob)["keyCount"], 1);
  // Unopened, the count is of live items.
  bob.engine->set_account_keys(std::nullopt);
  EXPECT_EQ(entry(bob)["keyCount"], 3);

  auto remove_stray = run_on_runtime(tv::org_key_remove(alice.engine, kOrg, tv::uuid_text(id16)));
  EXPECT_EQ(tv::error_display(remove_stray.error()), "no such organization key");
}

TEST_F(OrgFlows, KeyAddRemoveAndTheirRefusals) {
  share_with_bob();
  write_key(alice, "deploy");
  EXPECT_EQ(tv::error_display(run_on_runtime(tv::org_key_add(alice.engine, kOrg, "missing")).error()),
            "invalid name: no private key named missing in ~/.ssh");
  EXPECT_EQ(tv::error_kind(run_on_runtime(tv::org_key_add(alice.engine, kOrg, "../x")).error()), "invalidName");
  tv::Json added = ok(run_on_runtime(tv::org_key_add(alice.engine, kOrg, "deploy")));
  const std::string item = added[0]["itemId"];
  const std::string items = std::string("/api/organizations/") + kOrg + "/desktop-vault/items/" + item;
  auto twice = run_on_runtime(tv::org_key_add(alice.engine, kOrg, "deploy"));
  EXPECT_EQ(tv::error_display(twice.error()), "already exists: deploy");
  EXPECT_EQ(fake.count("PUT", items), 1u) << "nothing sent for a key that exists";

  // A revoked device cannot remove; nothing is deleted.
  fake.revoke_device(kAlice, alice.device_id);
  auto revoked = run_on_runtime(tv::org_key_remove(alice.engine, kOrg, item));
  EXPECT_EQ(tv::error_kind(revoked.error()), "revoked");
  EXPECT_EQ(ok(run_on_runtime(tv::org_keys(bob.engine, kOrg))).size(), 1u);

  // Bob removes it; added again, the key reuses its id on top of the deletion record.
  EXPECT_TRUE(ok(run_on_runtime(tv::org_key_remove(bob.engine, kOrg, item))).empty());
  write_key(bob, "deploy");
  tv::Json readded = ok(run_on_runtime(tv::org_key_add(bob.engine, kOrg, "deploy")));
  EXPECT_EQ(readded[0]["itemId"], item);
  EXPECT_EQ(fake_org(fake, kOrg)->items.at(item).revision, 3);
  EXPECT_EQ(bob.log().back(), "deploy: added to the organization keys");
}

TEST_F(OrgFlows, ListingSkipsWarnsOrFailsByWhatTheServiceAnswers) {
  const char* kOther = "1b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6d";
  organization(kOther, "Beta", "beta", {{kAlice, false}});
  organization("not-a-uuid", "Gamma", "gamma", {{kAlice, false}});
  const std::string acme_state = std::string("/api/organizations/") + kOrg + "/desktop-vault";
  struct Case {
    const char* what;
    tvpeers::Fault fault;
    std::size_t listed;       // entries when the listing answers
    const char* kind;         // the listing's error, if it fails
    const char* warning;      // the warning it logs, if any
  } cases[] = {
      {"404 leaves the organization out silently", tvpeers::Fault::answer(404, "{}"), 1, nullptr, nullptr},
      {"403 too", tvpeers::Fault::answer(403, "{}"), 1, nullptr, nullptr},
      {"400 is a warning", tvpeers::Fault::answer(400, R"({"error":{"code":"BAD","message":"no"}})"), 1, nullptr,
       "Organization Acme: the server answered 400 BAD: no"},
      {"an unreadable state is a warning", tvpeers::Fault::answer(200, R"({"exists": "yes"})"), 1, nullptr,
       "Organization Acme: unexpected response from the server (Data error at line 1, column 17)"},
      {"a broken body", tvpeers::Fault::answer(200, "{\"exists\":"), 1, nullptr,
       "Organization Acme: unexpected response from the server (Eof error at line 1, column 10)"},
      {"5xx ends the listing", tvpeers::Fault::answer(500, "{}"), 0, "serviceUnavailable", nullptr},
      {"an empty state is a vault that does not exist", tvpeers::Fault::answer(200, "{}"), 2, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.add_fault("GET", acme_state, c.fault);
    const std::size_t logged = alice.log().size();
    auto r = run_on_runtime(tv::org_list(alice.engine));
    if (c.kind) {
      ASSERT_FALSE(r);
      EXPECT_EQ(tv::error_kind(r.error()), c.kind);
    } else {
      ASSERT_TRUE(r) << tv::error_display(r.error());
      EXPECT_EQ(r->size(), c.listed);
      EXPECT_EQ(r->back()["name"], "Beta");
    }
    auto log = alice.log();
    if (c.warning) {
      ASSERT_EQ(log.size(), logged + 1);
      EXPECT_EQ(log.back(), c.warning);
    } else {
      EXPECT_EQ(log.size(), logged);
    }
  }
  tv::Json beta = list(alice)[1];
  EXPECT_EQ(beta.dump(), R"({"orgId":"1b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6d","name":"Beta","slug":"beta","exists":false,"joined":false,"unlocked":false,"canEdit":false,"keyCount":0,"pendingMembers":[],"keyChanged":false,"keyHolders":null})");
}

}  // namespace
