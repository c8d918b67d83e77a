// Device registration with the one renewal a sign-in allows, and the device name.
#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "api/devices.hpp"
#include "app/uuid.hpp"

namespace {

using tvtest::run_on_runtime;

// Runs registration against a fake service and checks three places: the requests that service
// recorded, the account in memory and the saved account.json. Signing in starts a registration in
// the background, so a test first waits for the expected count of POSTs, then for the register
// lock to be free, and after that reads the device id. Direct calls to api_register_device follow
// where the returned error matters. The device name cases need no fixture, since they pass their
// sources as arguments.
class Devices : public tvtest::AccountTest {
 protected:
  tv::Json stored() const { return *tv::json_read(tvtest::read_text(data / "account.json")).value; }
  // The service can count a request before the client has handled its answer, so a request count
  // alone does not prove the new id is in place. A fatal assertion here leaves this helper, not
  // the calling test.
  void settled() { ASSERT_TRUE(tvtest::wait_for([&] { return !api()->register_lock.locked(); })); }
};

TEST_F(Devices, ARevokedIdRightAfterASignInIsRenewedOnce) {
  // Copied before the sign-in, because the renewal replaces the id in the account.
  const std::string old_id = api()->account().device_id;
  fake.revoke_device("u-1", old_id);
  ASSERT_TRUE(sign_in().ok);
  ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", 2));
  settled();
  auto regs = fake.requests_to("POST", "/api/desktop/devices");
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].header("X-OVD-Device-ID"), old_id);
  const std::string new_id = api()->account().device_id;
  EXPECT_NE(new_id, old_id);
  EXPECT_TRUE(tv::uuid_text_valid(new_id));
  EXPECT_EQ(regs[1].header("X-OVD-Device-ID"), new_id);
  // Compared as parsed JSON, so spacing does not matter while a missing or extra field fails.
  EXPECT_EQ(tv::Json::parse(regs[1].body), (tv::Json{{"name", tv::device_name()}, {"platform", "linux"}, {"appVersion", "0.2.0"}}));
  EXPECT_EQ(stored()["deviceId"], new_id);
  EXPECT_EQ(stored()["version"], 1);

  // Revoked again without a sign-in since: the error, the id kept.
  fake.revoke_device("u-1", new_id);
  // The sign-in's renewal was spent on the second POST above, so this call has none left to use.
  auto r = run_on_runtime(tv::api_register_device(api()));
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "revoked");
  EXPECT_EQ(api()->account().device_id, new_id);
}

TEST_F(Devices, TwoRevocationsInARowAfterOneSignIn) {
  ASSERT_TRUE(sign_in().ok);
  ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", 1));
  settled();
  // A new sign-in arms one renewal; both ids it tries are revoked.
  fake.revoke_device("u-1", api()->account().device_id);
  fake.add_fault("POST", "/api/desktop/devices",
                 tvpeers::Fault::answer(403, R"({"error":{"code":"DEVICE_REVOKED","message":"x"}})", 3));
  ASSERT_TRUE(sign_in().ok);
  // The count runs over the whole test: one POST from the first sign-in, then two from the second,
  // with the old id and with its replacement. Those two use up two of the three refusals, and the
  // direct call below meets the third.
  ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", 3));
  settled();
  const std::string renewed = api()->account().device_id;
  auto r = run_on_runtime(tv::api_register_device(api()));
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "revoked");
  EXPECT_EQ(api()->account().device_id, renewed) << "only one renewal per sign-in";
}

TEST_F(Devices, TheDeviceLimitAndOtherFailuresChangeNothing) {
  ASSERT_TRUE(sign_in().ok);
  ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", 1));
  settled();
  const std::string id = api()->account().device_id;
  fake.add_fault("POST", "/api/desktop/devices",
                 tvpeers::Fault::answer(403, R"({"error":{"code":"DEVICE_LIMIT_EXCEEDED","message":"x"}})"));
  auto r = run_on_runtime(tv::api_register_device(api()));
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "deviceLimit");
  // Each fault here answers a single request, so the 503 is met by the next call and the last call
  // reaches the normal service.
  fake.add_fault("POST", "/api/desktop/devices", tvpeers::Fault::answer(503));
  auto u = run_on_runtime(tv::api_register_device(api()));
  EXPECT_EQ(tv::error_kind(u.error()), "serviceUnavailable");
  EXPECT_EQ(api()->account().device_id, id);
  EXPECT_TRUE(run_on_runtime(tv::api_register_device(api())));
}

TEST_F(Devices, ANewDeviceBeyondTheLimitIsRefusedByTheService) {
  // With a limit of 0 even the account's first device is refused, yet the sign-in itself still
  // succeeds.
  fake.set_device_limit("u-1", 0);
  ASSERT_TRUE(sign_in().ok);
  ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", 1));
  settled();
  auto r = run_on_runtime(tv::api_register_device(api()));
  EXPECT_EQ(tv::error_kind(r.error()), "deviceLimit");
}

TEST(DeviceName, SourcesAndCleaning) {
  // A source that is set but blank ends the search with the default name; "host" is not tried.
  EXPECT_EQ(tv::device_name_from("   ", "host", std::string("etc")), "Tessivar") << "blank COMPUTERNAME wins";
  EXPECT_EQ(tv::device_name_from(nullptr, "  box-1 \n", std::string("etc")), "box-1");
  EXPECT_EQ(tv::device_name_from(nullptr, nullptr, std::string("first\nsecond\n")), "firstsecond");
  EXPECT_EQ(tv::device_name_from(nullptr, nullptr, std::nullopt), "Tessivar");
  EXPECT_EQ(tv::device_name_from("\xFF\xFE", "host", std::nullopt), "host") << "not text: the next source";
  EXPECT_EQ(tv::device_name_from(std::string(200, 'a').c_str(), nullptr, std::nullopt), std::string(128, 'a'));
  EXPECT_EQ(tv::device_name_from("zero\xE2\x80\x8Bwidth", nullptr, std::nullopt), "zerowidth");
  // The literals are split because a hex escape takes in all hex digits after it, so a directly
  // following b or c would become part of the escape.
  EXPECT_EQ(tv::device_name_from("a\xC2\xAD" "b\xEF\xBB\xBF" "c\xF3\xA0\x80\x81", nullptr, std::nullopt), "abc");
  EXPECT_EQ(tv::device_name_from("\xE2\x80\x8B", nullptr, std::nullopt), "Tessivar");
  // Cut to 128 characters, then trailing white space trimmed.
  const std::string spaced = std::string(127, 'b') + " tail";
  // 127 letters and " tail" make 132 characters; the cut at 128 keeps the space, and the trim then
  // leaves 127.
  EXPECT_EQ(tv::device_name_from(spaced.c_str(), nullptr, std::nullopt), std::string(127, 'b'));
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\xD0\xAF";
  // 130 two-byte letters take 260 bytes; keeping 128 of them gives 256, so the limit counts
  // characters, not bytes.
  EXPECT_EQ(tv::device_name_from(wide.c_str(), nullptr, std::nullopt), wide.substr(0, 256));
  EXPECT_EQ(tv::device_name(), tv::device_name());
}

}  // namespace
