// The account commands: status, server change and sign-out, and what they tell the rest.
#include <gtest/gtest.h>

#include <atomic>

#include "account/account_fixture.hpp"
#include "api/devices.hpp"
#include "api/keychain.hpp"
#include "app/sync_trigger.hpp"
#include "platform/view_state.hpp"

namespace {

using tvpeers::Fault;

// Counts AccountChanged triggers through a process-wide sink that captures this fixture, so the
// sink lives exactly as long as one test.
class AccountCommands : public tvtest::AccountTest {
 protected:
  void SetUp() override {
    // The base set-up runs before the sink is installed, so triggers raised during it are not
    // counted and each test starts from zero.
    tvtest::AccountTest::SetUp();
    tv::set_sync_trigger_sink([this](tv::SyncTrigger t) {
      if (t == tv::SyncTrigger::AccountChanged) ++account_triggers;
    });
  }
  void TearDown() override {
    // The sink's lambda holds `this`, so it is replaced before the base tears down; a later
    // trigger would otherwise write to a dead counter.
    tv::set_sync_trigger_sink({});
    tvtest::AccountTest::TearDown();
  }
  // Reads the file anew on each call, so a test sees what is on disk and not what the client holds
  // in memory. The file must exist and parse.
  tv::Json stored() const { return *tv::json_read(tvtest::read_text(data / "account.json")).value; }
  void signed_in() {
    // Taken before the sign-in, because the registration runs in the background and could arrive
    // before a later count.
    const auto registered = fake.count("POST", "/api/desktop/devices");
    ASSERT_TRUE(sign_in().ok);
    ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", registered + 1));
    // The request reaching the service does not mean the client has finished with the answer; the
    // free lock does. Without this wait the registration could overlap the test's own steps.
    ASSERT_TRUE(tvtest::wait_for([&] { return !api()->register_lock.locked(); }));
  }
  std::atomic<int> account_triggers{0};
};

// Builds on the plain sandbox: AccountTest points the client at the fake service, which would hide
// the built-in server address.
class FreshAccount : public tvtest::Sandbox {};

TEST_F(FreshAccount, TheStatusOfASignedOutInstallation) {
  auto a = call("account_state");
  ASSERT_TRUE(a.ok);
  auto api = app().states.get<tv::ApiClient>();
  EXPECT_EQ(a.value, (tv::Json{{"signedIn", false}, {"user", nullptr}, {"server", "https://orvendale.com"},
                               {"deviceId", api->account().device_id}, {"deviceName", tv::device_name()}}));
}

TEST_F(AccountCommands, TheServerIsCheckedStoredWithoutTrailingSlashAndDefaultForBlank) {
  // Spaces are trimmed, the host is lower-cased, and 443 goes because it is the https default, as
  // does the slash. Port 8443 below is not the default and stays.
  auto a = call("account_set_server", {{"url", "  https://Example.ORG:443/  "}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["server"], "https://example.org");
  EXPECT_EQ(stored()["server"], "https://example.org");
  EXPECT_EQ(stored()["version"], 1);
  auto port = call("account_set_server", {{"url", "https://example.org:8443"}});
  EXPECT_EQ(port.value["server"], "https://example.org:8443");
  auto blank = call("account_set_server", {{"url", "   "}});
  ASSERT_TRUE(blank.ok);
  EXPECT_EQ(blank.value["server"], "https://orvendale.com");
  // A blank URL stores null instead of the default address, although the answer names that
  // address.
  EXPECT_TRUE(stored()["server"].is_null());
  auto bad = call("account_set_server", {{"url", "https://example.org/api"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["kind"], "invalidName");
  EXPECT_EQ(bad.value["message"], "invalid name: server URL: must not contain a path");
  EXPECT_TRUE(stored()["server"].is_null());
  // Without the argument the error is a bare string, not an object with a kind as for a bad URL.
  auto missing = call("account_set_server", tv::Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.is_string());
}

TEST_F(AccountCommands, TheServerStaysWhileSignedIn) {
  signed_in();
  auto a = call("account_set_server", {{"url", "https://example.org"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "other");
  EXPECT_EQ(a.value["message"], "sign out before changing the server");
  EXPECT_EQ(stored()["server"], fake.url());
}

TEST_F(AccountCommands, AServerChangeThatCannotBeWrittenIsNotKept) {
  // A folder in the file's place: no rename can replace it, not even root's.
  std::filesystem::remove(data / "account.json");
  std::filesystem::create_directories(data / "account.json" / "in-the-way");
  auto a = call("account_set_server", {{"url", "https://example.org"}});
  ASSERT_FALSE(a.ok);
  // The state is asked of the running client, so this fails if the new address stayed in memory
  // after the write failed.
  EXPECT_EQ(call("account_state").value["server"], fake.url());
}

TEST_F(AccountCommands, SignOutEndsTheSessionEverywhere) {
  signed_in();
  const auto session = fake.sessions().at(0);
  // Only the difference counts, whatever the sign-in itself has raised.
  const int before = account_triggers;
  auto a = call("account_logout");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["signedIn"], false);
  EXPECT_TRUE(a.value["user"].is_null());
  auto out = fake.requests_to("POST", "/api/auth/logout");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header("Authorization"), "Bearer " + session.access_token);
  EXPECT_TRUE(fake.sessions().at(0).ended);
  EXPECT_TRUE(stored()["user"].is_null());
  EXPECT_TRUE(stored()["sessionId"].is_null());
  // The arrow passes the result of the read and reaches the optional inside: the entry has to be
  // absent, not unreadable.
  EXPECT_FALSE(tv::keychain_get(refresh_entry())->has_value());
  EXPECT_EQ(account_triggers, before + 1) << "the sync engine is told";
}

TEST_F(AccountCommands, SignOutWhileSignedOutSendsNothing) {
  auto a = call("account_logout");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["signedIn"], false);
  EXPECT_EQ(fake.count("POST", "/api/auth/logout"), 0u);
  // The trigger is raised even when there was no session to end.
  EXPECT_EQ(account_triggers, 1);
}

TEST_F(AccountCommands, SignOutIsLocalWhenTheServiceDoesNotAnswerInFiveSeconds) {
  // The real deadline: the service holds the request for much longer.
  signed_in();
  fake.add_fault("POST", "/api/auth/logout", Fault::stall(std::chrono::seconds(60)));
  auto a = call("account_logout");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["signedIn"], false);
  EXPECT_TRUE(stored()["user"].is_null());
}

TEST_F(AccountCommands, ARefreshThatHangsDoesNotHoldUpTheSignOut) {
  signed_in();
  {
    // As after a restart: only the keychain holds the refresh token.
    std::lock_guard lock(api()->token_mu);
    api()->tokens.access_token.reset();
    api()->tokens.refresh_token.reset();
  }
  // With no access token in memory the sign-out needs a refresh first, and that refresh now hangs
  // for 60 seconds.
  fake.add_fault("POST", "/api/auth/refresh", Fault::stall(std::chrono::seconds(60)));
  tv::account_timeouts().logout_ms = 300;
  auto pending = std::async(std::launch::async, [this] { return call("account_logout"); });
  // The 30 seconds lie between the 300 ms limit and the 60 s stall, so only a sign-out held up by
  // the refresh misses them.
  const bool done = pending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Put back before the assertion, which leaves the test on failure and would pass the short limit
  // on to later tests.
  tv::account_timeouts().logout_ms = 5000;
  ASSERT_TRUE(done) << "the sign-out waited for the refresh";
  auto a = pending.get();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["signedIn"], false);
}

TEST_F(AccountCommands, AKeychainThatWillNotLetGoFailsTheSignOutUnlessTheServiceConfirmed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code names the step that failed: 1 and 3 the sign-ins, 2 the sign-out the service
  // confirmed, 4 the one it answered with 500, 5 a user still present afterwards. The unreachable
  // bus is set in the child process only, so other tests keep their keychain.
  EXPECT_EXIT(
      {
        // Signed in with the keychain out of reach: the session lives in memory.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessivar-bus", 1);
        if (!sign_in().ok) std::_Exit(1);
        auto confirmed = call("account_logout");
        if (!confirmed.ok || confirmed.value["signedIn"] != false) {
          std::fprintf(stderr, "confirmed: %s\n", confirmed.value.dump().c_str());
          std::_Exit(2);
        }
        if (!sign_in().ok) std::_Exit(3);
        fake.add_fault("POST", "/api/auth/logout", Fault::answer(500));
        auto refused = call("account_logout");
        if (refused.ok || refused.value["kind"] != "keyring") {
          std::fprintf(stderr, "refused: %s\n", refused.value.dump().c_str());
          std::_Exit(4);
        }
        if (tv::api_current_user(*api())) std::_Exit(5);  // signed out locally all the same
        // _Exit throughout: the fake service's threads may still be serving, and must not meet
        // the process's static destructors.
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AccountCommands, AnAccountChangeClosesAPanelOfTheOldSession) {
  auto view = app().states.get<tv::PlatformViewState>();
  tvtest::RecordingChannel events("view");
  ASSERT_TRUE(call("platform_view_subscribe", {{"onEvent", {{"$channel", "view"}}}}, {{"view", events.channel()}}).ok);
  signed_in();
  {
    std::lock_guard lock(view->view_mu);
    // The open panel is planted by hand. It carries the current account generation, so it belongs
    // to the session that the sign-out is about to end.
    view->current = tv::CurrentView{tv::ViewMode::Window, nullptr, *tv::parse_http_url(fake.url()), 7,
                                    api()->account_generation.load()};
    view->generation = 7;
    view->remembered = tv::RememberedPage{api()->account_generation.load(), "/admin"};
  }
  ASSERT_TRUE(call("account_logout").ok);
  std::lock_guard lock(view->view_mu);
  EXPECT_FALSE(view->current);
  EXPECT_FALSE(view->remembered) << "the old session's page is forgotten";
  auto msgs = events.messages();
  // Earlier steps may send messages too, so only the last two are compared, in order: loading
  // stops before signedOut is told.
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs[msgs.size() - 2], (tv::Json{{"type", "loading"}, {"loading", false}}));
  EXPECT_EQ(msgs.back(), (tv::Json{{"type", "signedOut"}}));
}

}  // namespace
