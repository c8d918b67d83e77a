// The sync items, vault header and device endpoints as the client reads and writes them.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/devices.hpp"
#include "app/base64.hpp"
#include "app/clock.hpp"
#include "app/uuid.hpp"
#include "sync/api/items.hpp"
#include "sync/api/vault.hpp"
#include "sync/api/wire.hpp"
#include "support/sandbox.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

using tvtest::run_async;
using tvpeers::Fault;

constexpr const char* kId = "0F8E6B4A-1C2D-4E3F-8A9B-0C1D2E3F4A5B";
constexpr const char* kIdLower = "0f8e6b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
const std::string kItems = "/api/desktop/sync/items";
const std::string kVault = "/api/desktop/sync/vault";

class SyncApi : public tvtest::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    dev = std::make_unique<tvtest::SimClient>(fake, root / "a");
  }
  tv::Result<tv::ItemWriteOutcome> put(std::string id = kId, std::int64_t base = 0) {
    return run_async(tv::sync_api_put_item(dev->api, std::nullopt, id, "blob", base, 1));
  }
  // A vault so that the item routes accept writes.
  void make_vault() {
    tv::VaultHeader h;
    h.vaultId = tv::uuid_v4();
    auto r = run_async(tv::sync_api_put_vault(dev->api, h, 0));
    ASSERT_TRUE(r && !r->conflict());
  }
  std::unique_ptr<tvtest::SimClient> dev;
};

TEST_F(SyncApi, ItemIdsMustBeCanonicalAndArePathsInLowerCase) {
  make_vault();
  auto r = put();
  ASSERT_TRUE(r) << tv::error_display(r.error());
  ASSERT_FALSE(r->conflict());
  EXPECT_EQ(r->stored->revision, 1);
  EXPECT_EQ(fake.count("PUT", kItems + "/" + kIdLower), 1u);
  EXPECT_EQ(tv::Json::parse(fake.requests_to("PUT", kItems + "/" + kIdLower)[0].body).dump(),
            R"({"baseRevision":0,"ciphertext":"YmxvYg==","keyVersion":1})");
  const std::size_t before = fake.requests().size();
  for (std::string bad : {"0f8e6b4a1c2d4e3f8a9b0c1d2e3f4a5b", "{0f8e6b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b}",
                          "urn:uuid:0f8e6b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b", " 0f8e6b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b"}) {
    auto refused = put(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(tv::error_display(refused.error()), "invalid name: item id must be a UUID");
    auto del = run_async(tv::sync_api_delete_item(dev->api, std::nullopt, bad, 1));
    EXPECT_EQ(tv::error_kind(del.error()), "invalidName");
  }
  EXPECT_EQ(fake.requests().size(), before) << "a refused id sends nothing";
}

TEST_F(SyncApi, BasePaths) {
  EXPECT_EQ(tv::sync_items_base(std::nullopt), "/api/desktop/sync/items");
  EXPECT_EQ(tv::sync_items_base(*tv::uuid_bytes(kId)), std::string("/api/organizations/") + kIdLower + "/desktop-vault/items");
}

TEST_F(SyncApi, PullAsksFromTheCursorAndReadsPages) {
  make_vault();
  ASSERT_TRUE(put());
  auto page = run_async(tv::sync_api_pull_page(dev->api, std::nullopt, 0, 200));
  ASSERT_TRUE(page) << tv::error_display(page.error());
  EXPECT_EQ(fake.requests_to("GET", kItems).back().target, kItems + "?since=0&limit=200");
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].itemId, kIdLower);
  EXPECT_EQ(page->items[0].ciphertext, "blob");
  EXPECT_EQ(page->items[0].deviceId, dev->api->account().device_id);
  EXPECT_FALSE(page->hasMore);

  fake.add_fault("GET", kItems, Fault::answer(200, R"({"other":1})"));
  auto empty = run_async(tv::sync_api_pull_page(dev->api, std::nullopt, 5, 10));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->nextSeq, 0);
  EXPECT_FALSE(empty->hasMore);
}

struct AnswerCase {
  int status;
  std::string body;
  std::string expect;  // "conflict", "stored", or the error message / kind
};

TEST_F(SyncApi, WriteAndDeleteAnswers) {
  const std::vector<AnswerCase> cases = {
      {409, R"({"error":{"code":"REVISION_CONFLICT","message":"x"},"item":{"itemId":"a","revision":9}})", "conflict"},
      {409, R"({"error":{"code":"OTHER"}})", "http 409"},
      {409, "", "http 409"},
      {200, R"({"item":{"itemId":"a","revision":3}})", "stored"},
      {200, R"({"item":{"itemId":"a","revision":3,"ciphertext":null,"extra":[1]}})", "stored"},
      {200, "{}", "unexpected response from the server (Data error at line 1, column 2)"},
      {200, R"({"item":null})", "unexpected response from the server (Data error at line 1, column 13)"},
      {200, "not json", "unexpected response from the server (Syntax error at line 1, column 2)"},
      {200, "[1,]", "unexpected response from the server (Syntax error at line 1, column 4)"},
      {200, "", "unexpected response from the server (Eof error at line 1, column 0)"},
      {200, R"({"item":{"itemId":"a","revision":3,"ciphertext":"YQ"}})", "Data"},
      {200, R"({"item":{"itemId":"a","revision":3,"ciphertext":"-_=="}})", "Data"},
      {200, R"({"item":{"itemId":"a","revision":3.5}})", "Data"},
      {200, R"({"item":{"itemId":"a","revision":3,"keyVersion":-1}})", "Data"},
      {200, R"({"item":{"itemId":"a","revision":3,"deviceId":null}})", "Data"},
      {200, R"({"item":{"itemId":"a","itemId":"b","revision":3}})", "Data"},
  };
  for (const bool deleting : {false, true}) {
    for (const auto& c : cases) {
      const std::string path = kItems + "/" + kIdLower;
      fake.add_fault(deleting ? "DELETE" : "PUT", path, Fault::answer(c.status, c.body));
      auto r = deleting ? run_async(tv::sync_api_delete_item(dev->api, std::nullopt, kId, 2)) : put();
      SCOPED_TRACE(c.body);
      if (c.expect == "conflict") {
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->conflict());
      } else if (c.expect == "stored") {
        ASSERT_TRUE(r) << tv::error_display(r.error());
        ASSERT_FALSE(r->conflict());
        EXPECT_EQ(r->stored->revision, 3);
        EXPECT_EQ(r->stored->seq, 0);
        EXPECT_EQ(r->stored->keyVersion, 0u);
        EXPECT_TRUE(r->stored->ciphertext.empty());
        EXPECT_FALSE(r->stored->deleted);
        EXPECT_FALSE(r->stored->updatedAt);
        EXPECT_EQ(r->stored->deviceId, "");
      } else if (c.expect == "http 409") {
        ASSERT_FALSE(r);
        EXPECT_EQ(tv::error_kind(r.error()), "http");
        EXPECT_EQ(tv::error_to_ui(r.error())["status"], 409);
      } else if (c.expect == "Data") {
        ASSERT_FALSE(r);
        EXPECT_NE(tv::error_display(r.error()).find("(Data error at line"), std::string::npos)
            << tv::error_display(r.error());
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(tv::error_display(r.error()), c.expect);
      }
    }
  }
  EXPECT_EQ(fake.requests_to("DELETE", kItems + "/" + kIdLower).back().target,
            kItems + "/" + kIdLower + "?baseRevision=2");
}

TEST_F(SyncApi, BinaryFields) {
  EXPECT_EQ(tv::serialize_base64(""), tv::Json(""));
  EXPECT_EQ(tv::serialize_base64(std::string(1, '\0')), tv::Json("AA=="));
  EXPECT_EQ(tv::deserialize_base64(nullptr), std::string());
  EXPECT_FALSE(tv::deserialize_base64("AA"));
  EXPECT_FALSE(tv::deserialize_base64("AB=="));  // non-zero trailing bits
  EXPECT_FALSE(tv::deserialize_base64(5));
}

TEST_F(SyncApi, VaultHeaderReadAndWrite) {
  auto none = run_async(tv::sync_api_get_vault(dev->api));
  ASSERT_TRUE(none) << tv::error_display(none.error());
  EXPECT_FALSE(*none);

  fake.add_fault("GET", kVault, Fault::answer(404, R"({"error":{"code":"NOPE"}})"));
  auto other404 = run_async(tv::sync_api_get_vault(dev->api));
  EXPECT_EQ(tv::error_to_ui(other404.error())["status"], 404);
  fake.add_fault("GET", kVault, Fault::answer(404));
  EXPECT_EQ(tv::error_kind(run_async(tv::sync_api_get_vault(dev->api)).error()), "http");

  fake.add_fault("GET", kVault, Fault::answer(200, R"({"vault":{"vaultId":"v","keyVersion":1,"kdfParams":{"alg":"argon2id","v":19,"m":65536,"t":3,"p":1}}})"));
  auto minimal = run_async(tv::sync_api_get_vault(dev->api));
  ASSERT_TRUE(minimal && *minimal);
  EXPECT_EQ((*minimal)->headerRevision, 0);
  EXPECT_TRUE((*minimal)->kdfSalt.empty() && (*minimal)->wrappedIdentitySecret.empty());
  EXPECT_FALSE((*minimal)->createdAt);
  for (const char* body : {R"({"vault":{"vaultId":"v","keyVersion":1}})",
                           R"({"vault":{"vaultId":"v","keyVersion":1,"kdfParams":{"alg":"argon2id","v":19,"m":65536,"t":3}}})",
                           R"({"vault":null})"}) {
    fake.add_fault("GET", kVault, Fault::answer(200, body));
    auto r = run_async(tv::sync_api_get_vault(dev->api));
    ASSERT_FALSE(r) << body;
    EXPECT_NE(tv::error_display(r.error()).find("Data error"), std::string::npos);
  }

  tv::VaultHeader h;
  h.vaultId = tv::uuid_v4();
  h.headerRevision = 7;
  h.createdAt = "2026-01-01T00:00:00Z";
  h.kdfSalt = "salt";
  auto stored = run_async(tv::sync_api_put_vault(dev->api, h, 0));
  ASSERT_TRUE(stored && !stored->conflict());
  EXPECT_EQ(stored->stored->headerRevision, 1) << "the service's own revision";
  EXPECT_EQ(stored->stored->kdfSalt, "salt");
  const auto body = tv::Json::parse(fake.requests_to("PUT", kVault).back().body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"vaultId", "expectedHeaderRevision", "keyVersion", "kdfParams", "kdfSalt",
                                            "wrappedVaultKey", "wrappedVaultKeyRecovery", "recoverySalt",
                                            "identityPublicKey", "wrappedIdentitySecret"}));
  auto again = run_async(tv::sync_api_put_vault(dev->api, h, 0));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->conflict());
  fake.add_fault("PUT", kVault, Fault::answer(409, R"({"error":{"code":"OTHER"}})"));
  EXPECT_EQ(tv::error_kind(run_async(tv::sync_api_put_vault(dev->api, h, 1)).error()), "http");

  EXPECT_TRUE(run_async(tv::sync_api_delete_vault(dev->api)));
  auto gone = run_async(tv::sync_api_delete_vault(dev->api));
  ASSERT_FALSE(gone);
  EXPECT_EQ(tv::error_to_ui(gone.error())["status"], 404);
}

TEST_F(SyncApi, DeviceListAndRevoke) {
  const std::string list = "/api/desktop/devices";
  fake.add_fault("GET", list, Fault::answer(200, "{}"));
  auto empty = run_async(tv::sync_api_list_devices(dev->api));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  fake.add_fault("GET", list, Fault::answer(200, R"({"devices":[{"deviceId":"d1"},
    {"deviceId":"d2","name":"n","lastSeenAt":"2026-10-24T12:00:00Z","lastSyncAt":"yesterday","revokedAt":"","current":true},
    {"deviceId":"d3","revokedAt":null}]})"));
  auto three = run_async(tv::sync_api_list_devices(dev->api));
  ASSERT_TRUE(three) << tv::error_display(three.error());
  EXPECT_EQ(tv::device_listing_json(*three).dump(),
            R"([{"deviceId":"d1","name":"","platform":"","appVersion":"","lastSeenAt":null,"lastSyncAt":null,"current":false,"revoked":false},)"
            R"({"deviceId":"d2","name":"n","platform":"","appVersion":"","lastSeenAt":1792843200000,"lastSyncAt":null,"current":true,"revoked":true},)"
            R"({"deviceId":"d3","name":"","platform":"","appVersion":"","lastSeenAt":null,"lastSyncAt":null,"current":false,"revoked":false}])");

  const std::size_t before = fake.requests().size();
  auto bad = run_async(tv::sync_api_revoke_device(dev->api, "x"));
  EXPECT_EQ(tv::error_display(bad.error()), "invalid name: device id must be a UUID");
  EXPECT_EQ(fake.requests().size(), before);

  // A real device: registered, listed as current, revoked by its upper-case id.
  ASSERT_TRUE(run_async(tv::api_register_device(dev->api)));
  const std::string id = dev->api->account().device_id;
  auto mine = run_async(tv::sync_api_list_devices(dev->api));
  ASSERT_TRUE(mine && mine->size() == 1u);
  EXPECT_TRUE((*mine)[0].current);
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  tvtest::SimClient other(fake, root / "b");
  ASSERT_TRUE(run_async(tv::sync_api_revoke_device(other.api, upper)));
  EXPECT_EQ(fake.count("DELETE", list + "/" + id), 1u);
  EXPECT_EQ(tv::error_kind(run_async(tv::sync_api_list_devices(dev->api)).error()), "revoked");
}

TEST_F(SyncApi, ADeviceThatNeverRegisteredIsRefusedAsRevoked) {
  tvtest::SimClient stranger(fake, root / "b");
  {
    // Its registration is forgotten by the service, as if it had never happened.
    std::lock_guard lock(fake.mu());
    auto& list = fake.user_devices["u-1"];
    const std::string id = stranger.api->account().device_id;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const tvpeers::FakeDevice& d) { return d.id == id; }),
               list.end());
  }
  auto read = run_async(tv::sync_api_get_vault(stranger.api));
  ASSERT_FALSE(read);
  EXPECT_EQ(tv::error_kind(read.error()), "revoked");
  ASSERT_TRUE(run_async(tv::api_register_device(stranger.api)));
  EXPECT_TRUE(run_async(tv::sync_api_get_vault(stranger.api)));
}

TEST_F(SyncApi, DeviceTimesAreTheStoredOnes) {
  tvtest::SimClient other(fake, root / "b");
  const std::string other_id = other.api->account().device_id;
  auto seen_of_other = [&]() -> std::optional<std::int64_t> {
    auto list = run_async(tv::sync_api_list_devices(dev->api));
    EXPECT_TRUE(list);
    if (list) {
      for (const auto& d : *list) {
        if (d.deviceId == other_id) return d.lastSeenAt;
      }
    }
    return std::nullopt;
  };
  const auto first = seen_of_other();
  ASSERT_TRUE(first.has_value());
  // Later listings by another device do not move the time this one was last seen.
  ASSERT_TRUE(tvtest::wait_for([&] { return tv::now_ms() > *first + 5; }));
  EXPECT_EQ(seen_of_other(), first);
}

TEST_F(SyncApi, AnItemLargerThanTheServiceStoresIsAQuotaError) {
  make_vault();
  fake.with_sync("u-1", [](tvpeers::FakeSync& s) { s.item_max_bytes = 16; });
  auto big = run_async(tv::sync_api_put_item(dev->api, std::nullopt, kId, std::string(64, 'x'), 0, 1));
  ASSERT_FALSE(big);
  EXPECT_EQ(tv::error_kind(big.error()), "quota");
}

}  // namespace
