// Session tokens: expiry, the single refresh behind many 401s, refusal and failure of a
// refresh, the keychain copy across restarts, and clearing.
#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "api/keychain.hpp"
#include "api/session.hpp"

namespace {

using tvpeers::Fault;
using tvtest::run_on_runtime;

class Session : public tvtest::AccountTest {
 protected:
  tv::Result<tv::ApiResponse> me() {
    return run_on_runtime(tv::api_authorized_request(api(), "GET", "/api/auth/me", std::nullopt));
  }
  // Signs in and waits for the registration that follows, so it meets none of the faults.
  void signed_in() {
    const auto registered = fake.count("POST", "/api/desktop/devices");
    auto a = sign_in();
    ASSERT_TRUE(a.ok) << a.value.dump();
    ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", registered + 1));
    ASSERT_TRUE(tvtest::wait_for([&] { return !api()->register_lock.locked(); }));
    // The first sign-in of the account also sets sync off to look for its vault, with requests
    // (and token refreshes) of its own: the tests count theirs once that is done.
    ASSERT_TRUE(fake.wait_count("GET", "/api/desktop/sync/vault", 1));
  }
  std::size_t refreshes() const { return fake.count("POST", "/api/auth/refresh"); }
};

TEST_F(Session, NobodySignedInMeansNoRequestAtAll) {
  auto r = me();
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "notSignedIn");
  EXPECT_TRUE(fake.requests_to("GET", "/api/auth/me").empty());
}

TEST_F(Session, ATokenNearItsExpiryIsRefreshedFirst) {
  fake.set_access_lifetime(std::chrono::seconds(29));
  signed_in();
  // The sign-in's own work (a second registration, another look for the vault) may still send
  // requests, each refreshing the 29 s token for itself: what counts is that a refresh went out
  // between the start of this call and its request.
  const auto from = fake.request_count();
  ASSERT_TRUE(me());
  const auto log = fake.requests();
  std::size_t at = from;
  while (at < log.size() && !(log[at].method == "GET" && log[at].path == "/api/auth/me")) ++at;
  ASSERT_LT(at, log.size());
  bool refreshed = false;
  for (std::size_t i = from; i < at; ++i) refreshed |= log[i].method == "POST" && log[i].path == "/api/auth/refresh";
  EXPECT_TRUE(refreshed) << "29 s left: refreshed before use";
  // Well clear of the 30 s margin: on a loaded machine a request to the fake can take seconds,
  // so a token issued with 31 s may have less than 30 left by the time it is used.
  fake.set_access_lifetime(std::chrono::seconds(120));
  ASSERT_TRUE(me());  // refreshes once more (the stored token still has 29 s) and gets 120 s
  const auto after = refreshes();
  ASSERT_TRUE(me());
  EXPECT_EQ(refreshes(), after) << "120 s left: used as it is";
}

TEST_F(Session, ATokenWithoutAKnownExpiryIsUsedUntilTheServiceRefusesIt) {
  fake.set_access_lifetime(std::nullopt);
  signed_in();
  ASSERT_TRUE(me());
  ASSERT_TRUE(me());
  EXPECT_EQ(refreshes(), 0u);
  fake.expire_access_tokens();
  auto r = me();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(Session, TenRequestsThatMeetA401AtOnceMakeOneRefresh) {
  signed_in();
  fake.expire_access_tokens();
  const auto before_me = fake.count("GET", "/api/auth/me");
  std::vector<std::future<tv::Result<tv::ApiResponse>>> all;
  for (int i = 0; i < 10; ++i) {
    all.push_back(tvtest::start_on_runtime(tv::api_authorized_request(api(), "GET", "/api/auth/me", std::nullopt)));
  }
  for (auto& f : all) {
    auto r = f.get();
    ASSERT_TRUE(r) << tv::error_display(r.error());
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(refreshes(), 1u);
  // Each sent once with the old token and once more with the new one, at most.
  EXPECT_LE(fake.count("GET", "/api/auth/me") - before_me, 20u);
  const std::string fresh = fake.sessions().at(0).access_token;
  auto reqs = fake.requests_to("GET", "/api/auth/me");
  EXPECT_EQ(reqs.back().header("Authorization"), "Bearer " + fresh);
}

TEST_F(Session, ASecond401AfterTheRefreshIsUnauthorized) {
  signed_in();
  fake.add_fault("GET", "/api/auth/me", Fault::answer(401, "", 2));
  const auto before = fake.count("GET", "/api/auth/me");
  auto r = me();
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "unauthorized");
  EXPECT_EQ(fake.count("GET", "/api/auth/me") - before, 2u) << "no third request";
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_TRUE(tv::api_current_user(*api())) << "the session is not ended by this";
}

TEST_F(Session, RefreshAnswersThatEndTheSessionAndOnesThatKeepIt) {
  struct Case {
    int status;
    const char* kind;
    bool cleared;
  };
  const Case cases[] = {{404, "http", false}, {409, "http", false}, {503, "serviceUnavailable", false},
                        {400, "unauthorized", true}, {401, "unauthorized", true}, {403, "unauthorized", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    signed_in();
    fake.expire_access_tokens();
    fake.add_fault("POST", "/api/auth/refresh", Fault::answer(c.status, R"({"error":{"code":"NOPE","message":"no"}})"));
    const auto gen = api()->account_generation.load();
    auto r = me();
    ASSERT_FALSE(r);
    EXPECT_EQ(tv::error_kind(r.error()), c.kind);
    EXPECT_EQ(!tv::api_current_user(*api()), c.cleared);
    EXPECT_EQ(api()->account_generation.load(), c.cleared ? gen + 1 : gen);
    auto entry = tv::keychain_get(refresh_entry());
    ASSERT_TRUE(entry);
    EXPECT_EQ(!entry->has_value(), c.cleared) << "the keychain entry goes with the session";
    if (!c.cleared) {
      // Kept: the next request refreshes and works.
      auto again = me();
      ASSERT_TRUE(again) << tv::error_display(again.error());
      EXPECT_EQ(again->status, 200);
    }
  }
}

TEST_F(Session, BothShapesOfTheTokenAnswerWork) {
  fake.set_token_shape(tvpeers::TokenShape::Bare);
  signed_in();
  fake.expire_access_tokens();
  ASSERT_TRUE(me());
  fake.set_token_shape(tvpeers::TokenShape::Wrapped);
  fake.expire_access_tokens();
  ASSERT_TRUE(me());
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(Session, AfterARestartTheKeychainCarriesTheSession) {
  signed_in();
  // A second client from the same files: no tokens in memory, a user in account.json.
  auto restarted = tv::api_client_at_startup(data);
  ASSERT_TRUE(tv::api_current_user(*restarted));
  auto r = run_on_runtime(tv::api_authorized_request(restarted, "GET", "/api/auth/me", std::nullopt));
  ASSERT_TRUE(r) << tv::error_display(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(refreshes(), 1u);
  auto refresh = fake.requests_to("POST", "/api/auth/refresh");
  EXPECT_FALSE(refresh[0].has_header("Authorization"));
  EXPECT_EQ(refresh[0].header("X-OVD-Device-ID"), restarted->account().device_id);
  // The rotated token replaced the old one in the keychain.
  EXPECT_EQ((*tv::keychain_get(refresh_entry()))->view(), fake.sessions().at(0).refresh_token);

  // Without the keychain entry the user is signed out at the first request.
  ASSERT_TRUE(tv::keychain_delete(refresh_entry()));
  auto lost = tv::api_client_at_startup(data);
  auto r2 = run_on_runtime(tv::api_authorized_request(lost, "GET", "/api/auth/me", std::nullopt));
  ASSERT_FALSE(r2);
  EXPECT_EQ(tv::error_kind(r2.error()), "notSignedIn");
  EXPECT_FALSE(tv::api_current_user(*lost));
  EXPECT_TRUE(tv::json_read(tvtest::read_text(data / "account.json")).value->at("user").is_null());
}

TEST_F(Session, ClearingRemovesEverythingAndNeedsNoEntry) {
  signed_in();
  ASSERT_TRUE(tv::keychain_delete(refresh_entry()));
  auto st = run_on_runtime(tv::api_clear_session(api()));
  EXPECT_TRUE(st) << tv::error_display(st.error());
  EXPECT_FALSE(tv::api_current_user(*api()));
  EXPECT_FALSE(tv::api_cached_token(*api(), std::nullopt));
  auto j = *tv::json_read(tvtest::read_text(data / "account.json")).value;
  EXPECT_TRUE(j["user"].is_null());
  EXPECT_TRUE(j["sessionId"].is_null());
}

TEST(TokenPair, Shapes) {
  struct Case {
    const char* body;
    const char* error;  // null: read
  };
  const Case cases[] = {
      {R"({"tokenPair": {"accessToken": "a", "refreshToken": "r", "accessExpiresAt": null, "sessionId": "s"}})", nullptr},
      {R"({"accessToken": "a", "refreshToken": "r", "extra": [1]})", nullptr},
      {R"({"tokenPair": {"accessToken": "a"}, "accessToken": "a", "refreshToken": "r"})", nullptr},
      {R"({"accessToken": "a"})", "unexpected token response from the server"},
      {R"({"accessToken": "a", "refreshToken": 5})", "unexpected token response from the server"},
      {R"({"accessToken": "a", "refreshToken": "r", "accessToken": "b"})", "unexpected token response from the server"},
      {R"({"accessToken": "a", "refreshToken": "r", "sessionId": 5})", "unexpected token response from the server"},
      {"<html>", "unexpected token response from the server"},
      {R"({"accessToken": "", "refreshToken": "r"})", "the server returned an empty token"},
      {R"({"tokenPair": {"accessToken": "a", "refreshToken": ""}})", "the server returned an empty token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = tv::api_read_token_pair(c.body);
    if (!c.error) {
      ASSERT_TRUE(r) << tv::error_display(r.error());
      EXPECT_EQ(r->access_token.view(), "a");
      EXPECT_EQ(r->refresh_token.view(), "r");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(tv::error_display(r.error()), c.error);
    }
  }
}

TEST(RefreshEntry, TheNameCarriesAPortOnlyWhenItIsNotTheDefault) {
  struct Case {
    const char* server;
    const char* name;
  };
  const Case cases[] = {{"https://example.org:443", "account-refresh:example.org"},
                        {"https://Example.org:8443/", "account-refresh:example.org:8443"},
                        {"http://localhost:80", "account-refresh:localhost"},
                        {"http://127.0.0.1:3000", "account-refresh:127.0.0.1:3000"}};
  for (const auto& c : cases) {
    tv::AccountFile f;
    f.server = c.server;
    tv::ApiClient api(f, std::nullopt);
    EXPECT_EQ(tv::api_refresh_account_name(api), c.name) << c.server;
  }
  tv::ApiClient none(tv::AccountFile{}, std::nullopt);
  EXPECT_EQ(tv::api_refresh_account_name(none), "account-refresh:orvendale.com");
}

}  // namespace
