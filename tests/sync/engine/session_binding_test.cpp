// A session serves the device that signed in, and moves to a new id only on the road a revoked
// device takes right after a sign-in.
#include <gtest/gtest.h>

#include "api/devices.hpp"
#include "app/uuid.hpp"
#include "sync/api/vault.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

using tvtest::run_async;

class SessionBinding : public tvtest::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    dev = std::make_unique<tvtest::SimClient>(fake, root / "a");
    other = std::make_unique<tvtest::SimClient>(fake, root / "b");
  }
  static void call_itself(tv::ApiClient& api, const std::string& id) {
    std::lock_guard lock(api.account_mu);
    api.record.device_id = id;
  }
  // The refusal of a request the session's device did not send.
  static void expect_mismatch(const tv::AppError& e, const std::string& what) {
    const auto ui = tv::error_to_ui(e);
    EXPECT_EQ(ui["kind"], "http") << what << ": " << tv::error_display(e);
    EXPECT_EQ(ui["status"], 403) << what;
    EXPECT_EQ(ui["code"], "DEVICE_MISMATCH") << what;
  }
  std::string refresh_token_of(const std::string& device) {
    for (const auto& s : fake.sessions()) {
      if (s.device_id == device && !s.ended) return s.refresh_token;
    }
    return "";
  }
  std::unique_ptr<tvtest::SimClient> dev, other;
};

TEST_F(SessionBinding, ARequestCarryingAnotherDeviceIdIsRefused) {
  const std::string own = dev->api->account().device_id;
  const struct {
    const char* what;
    std::string id;
  } cases[] = {{"another registered device", other->api->account().device_id}, {"an id never seen", tv::uuid_v4()}};
  for (const auto& c : cases) {
    call_itself(*dev->api, c.id);
    auto vault = run_async(tv::sync_api_get_vault(dev->api));
    ASSERT_FALSE(vault) << c.what;
    expect_mismatch(vault.error(), c.what);
    auto list = run_async(tv::sync_api_list_devices(dev->api));
    ASSERT_FALSE(list) << c.what;
    expect_mismatch(list.error(), c.what);
    // Nor can it register that id: its own device is in good standing.
    auto reg = run_async(tv::api_post_device(dev->api));
    ASSERT_FALSE(reg) << c.what;
    expect_mismatch(reg.error(), c.what);
  }
  EXPECT_EQ(fake.devices("u-1").size(), 2u) << "no device was added";

  call_itself(*dev->api, own);
  auto mine = run_async(tv::sync_api_list_devices(dev->api));
  ASSERT_TRUE(mine) << tv::error_display(mine.error());
  for (const auto& d : *mine) EXPECT_EQ(d.current, d.deviceId == own);
  EXPECT_TRUE(run_async(tv::sync_api_get_vault(dev->api)));
}

TEST_F(SessionBinding, TheRefreshTokenServesOnlyItsDevice) {
  const std::string own = dev->api->account().device_id;
  const std::string token = refresh_token_of(own);
  ASSERT_FALSE(token.empty());
  httplib::Client http("127.0.0.1", fake.port());
  const std::string body = tv::Json{{"refreshToken", token}}.dump();
  auto stolen = http.Post("/api/auth/refresh", {{"X-OVD-Device-ID", other->api->account().device_id}}, body,
                          "application/json");
  ASSERT_TRUE(stolen);
  EXPECT_EQ(stolen->status, 403);
  EXPECT_EQ(tv::Json::parse(stolen->body)["error"]["code"], "DEVICE_MISMATCH");
  auto fine = http.Post("/api/auth/refresh", {{"X-OVD-Device-ID", own}}, body, "application/json");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200) << "the refused attempt spent nothing";
}

TEST_F(SessionBinding, ARevokedDeviceRenewedAfterASignInTakesItsSessionAlong) {
  const std::string old_id = dev->api->account().device_id;
  ASSERT_TRUE(run_async(tv::sync_api_revoke_device(other->api, old_id)));
  // A sign-in on the revoked device: the session is bound to the id it signed in with, and the
  // registration that follows may take a new id once.
  dev->sign_in();
  {
    std::lock_guard lock(dev->api->token_mu);
    dev->api->tokens.device_renewal_allowed = true;
  }
  ASSERT_TRUE(run_async(tv::api_register_device(dev->api)));
  const std::string new_id = dev->api->account().device_id;
  ASSERT_NE(new_id, old_id);

  auto list = run_async(tv::sync_api_list_devices(dev->api));
  ASSERT_TRUE(list) << tv::error_display(list.error());
  bool listed = false;
  for (const auto& d : *list) {
    if (d.deviceId == new_id) listed = d.current && !d.revoked;
    if (d.deviceId == old_id) {
      EXPECT_TRUE(d.revoked);
    }
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(run_async(tv::sync_api_get_vault(dev->api)));
  EXPECT_FALSE(refresh_token_of(new_id).empty()) << "the session itself moved to the new id";

  // The old id no longer speaks for the session, and the renewal does not repeat.
  call_itself(*dev->api, old_id);
  auto old_read = run_async(tv::sync_api_get_vault(dev->api));
  ASSERT_FALSE(old_read);
  expect_mismatch(old_read.error(), "the old id");
  call_itself(*dev->api, tv::uuid_v4());
  auto again = run_async(tv::api_post_device(dev->api));
  ASSERT_FALSE(again);
  expect_mismatch(again.error(), "a second new id");
}

}  // namespace
