// Browser sign-in end to end: the stand-in browser follows the authorize page on the fake
// account service to the loopback listener.
#include <gtest/gtest.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "account/account_fixture.hpp"
#include "account/state.hpp"
#include "api/keychain.hpp"
#include "app/process.hpp"
#include "app/settings.hpp"
#include "app/url.hpp"

namespace {

namespace fs = std::filesystem;
using tvpeers::Fault;
using tvpeers::LoginMode;
using tvtest::read_text;

// Gives the decoded query as a map. A repeated name keeps its last value, and a URL that does not
// parse or has no query gives an empty map. Looking up a missing name with [] then yields an empty
// string, so a comparison fails without a crash.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  auto u = tv::parse_http_url(url);
  if (!u || !u->query) return out;
  for (auto& [k, v] : tv::form_decode(*u->query)) out[k] = v;
  return out;
}
// Keeps the order and any repeats, which the map of query_of loses; needs a URL that parses.
std::vector<std::string> query_names(const std::string& url) {
  std::vector<std::string> out;
  auto u = tv::parse_http_url(url);
  for (auto& [k, v] : tv::form_decode(u->query.value_or(""))) out.push_back(k);
  return out;
}

// Digs the listener's port out of the redirect_uri inside the authorize URL. Gives 0 when there is
// no redirect or it names no port, so callers can test for 0.
unsigned short redirect_port(const std::string& authorize_url) {
  const std::string redirect = query_of(authorize_url)["redirect_uri"];
  auto u = tv::parse_http_url(redirect);
  return u && u->port ? static_cast<unsigned short>(*u->port) : 0;
}

// Whether a TCP connection to 127.0.0.1:port is taken (by a listener or its backlog).
bool port_takes_connections(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the handshake for a listening socket before anyone accepts, so this also
  // finds a port that is open but no longer served.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class SignIn : public tvtest::AccountTest {
 protected:
  void SetUp() override {
    tvtest::AccountTest::SetUp();
    // The tests compare page headings in English, and one of them switches to Russian, so the
    // language is set anew each time.
    tv::set_ui_locale(tv::kEnglish);
  }
  tv::Json stored() const { return *tv::json_read(read_text(data / "account.json")).value; }
  // Starts a sign-in and returns once it waits for the browser.
  std::future<tv::Answer> start_waiting(tvtest::RecordingChannel& ch) {
    // The login call blocks until the sign-in ends, hence the separate thread. It refers to `ch`,
    // which must outlive the future. A future from std::async also waits in its destructor, so a
    // test that leaves early still waits for the sign-in to end.
    auto fut = std::async(std::launch::async, [this, &ch] {
      return call("account_login", {{"onEvent", {{"$channel", "login"}}}}, {{"login", ch.channel()}});
    });
    // The two messages are browserOpened and waiting. EXPECT is used because ASSERT cannot return
    // from a function that gives back a value.
    EXPECT_TRUE(ch.wait_messages(2)) << "the sign-in did not start waiting";
    return fut;
  }
};

TEST_F(SignIn, TheWholeRoadKeepsTheSessionAndRegistersTheDevice) {
  tvtest::RecordingChannel events("login");
  auto a = sign_in(&events);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["signedIn"], true);
  EXPECT_EQ(a.value["user"], (tv::Json{{"id", "u-1"}, {"email", "ada@example.org"}, {"name", "Ada Lovelace"}, {"nickname", "ada"}}));
  EXPECT_EQ(a.value["server"], fake.url());

  // Events in order, the authorize URL in the first.
  auto msgs = events.messages();
  // An exact count, so an unexpected extra event fails as well.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["type"], "browserOpened");
  EXPECT_EQ(msgs[1], (tv::Json{{"type", "waiting"}}));
  EXPECT_EQ(msgs[2], (tv::Json{{"type", "exchanging"}}));
  const std::string url = msgs[0]["url"];
  // rfind with position 0 looks only at the start, so this is a prefix test; the same form is used
  // for the other addresses.
  EXPECT_EQ(url.rfind(fake.url() + "/desktop/authorize?", 0), 0u) << url;
  // Compared as a list, so an added, missing, repeated or reordered parameter fails.
  EXPECT_EQ(query_names(url), (std::vector<std::string>{"redirect_uri", "code_challenge", "code_challenge_method", "state",
                                                         "device_name", "device_id", "platform", "app_version"}));
  auto q = query_of(url);
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
  // needs 43 characters. The state has the same length.
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  EXPECT_EQ(q["state"].size(), 43u);
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["platform"], "linux");
  EXPECT_EQ(q["app_version"], "0.2.0");
  EXPECT_EQ(q["device_id"], api()->account().device_id);
  EXPECT_EQ(q["redirect_uri"].rfind("http://127.0.0.1:", 0), 0u);
  // "/callback" is 9 characters long.
  EXPECT_EQ(q["redirect_uri"].substr(q["redirect_uri"].size() - 9), "/callback");

  // The browser was started with the listener's start address, which holds no secret of the
  // sign-in, went on to the authorize page and back, and saw the success page.
  auto v = visits_after(3);
  // Three hops: the listener's start address, the authorize page and the callback. The first two
  // redirect, and the last one gets the result page.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]["url"], "http://127.0.0.1:" + std::to_string(redirect_port(url)) + "/sign-in");
  EXPECT_EQ(v[0]["status"], 302);
  EXPECT_EQ(v[1]["url"].get<std::string>().rfind(fake.url() + "/desktop/authorize?", 0), 0u);
  EXPECT_EQ(v[1]["status"], 302);
  EXPECT_EQ(v[2]["status"], 200);
  EXPECT_EQ(v[2]["h1"], "You're signed in");

  // The token exchange proved the verifier (the fake checks S256) and carried the device id.
  auto exchange = fake.requests_to("POST", "/api/auth/desktop/token");
  ASSERT_EQ(exchange.size(), 1u);
  auto body = tv::Json::parse(exchange[0].body);
  std::vector<std::string> keys;
  for (auto& [k, x] : body.items()) keys.push_back(k);
  // The list of keys is complete: the device id travels in a header, not in the body.
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "codeVerifier", "redirectUri"}));
  EXPECT_EQ(body["redirectUri"], q["redirect_uri"]);
  EXPECT_EQ(body["codeVerifier"].get<std::string>().size(), 43u);
  // This exchange is what yields the first access token, so there is none to send yet.
  EXPECT_FALSE(exchange[0].has_header("Authorization"));
  EXPECT_EQ(exchange[0].header("X-OVD-Device-ID"), api()->account().device_id);
  auto me = fake.requests_to("GET", "/api/auth/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer " + fake.sessions().at(0).access_token);

  // account.json holds the user and the session id; the keychain the refresh token.
  tv::Json j = stored();
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["user"]["id"], "u-1");
  EXPECT_EQ(j["sessionId"], fake.sessions().at(0).id);
  auto kept = tv::keychain_get(refresh_entry());
  // Two separate checks: the keychain could be read, and it holds an entry.
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ((*kept)->view(), fake.sessions().at(0).refresh_token);

  // The device registers in the background.
  ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", 1));
  ASSERT_TRUE(tvtest::wait_for([&] { return fake.devices("u-1").size() == 1; }));
  auto d = fake.devices("u-1")[0];
  EXPECT_EQ(d.id, api()->account().device_id);
  EXPECT_EQ(d.platform, "linux");
  EXPECT_EQ(d.app_version, "0.2.0");
  EXPECT_FALSE(d.name.empty());

  // Nothing of the sign-in is left pending.
  auto state = app().states.get<tv::AccountState>();
  // Both fields must be empty once the sign-in is over; the reopen below shows the same from the
  // outside.
  EXPECT_FALSE(state->pending_url);
  EXPECT_FALSE(state->cancel);
  auto reopen = call("account_login_reopen");
  EXPECT_FALSE(reopen.ok);
  EXPECT_EQ(reopen.value["message"], "no sign-in is in progress");
}

TEST_F(SignIn, TokensReachNoFileButTheKeychainAndNoArgument) {
  auto a = sign_in();
  ASSERT_TRUE(a.ok) << a.value.dump();
  // Waits for the background registration's request, so the search below covers a session already
  // in use.
  ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", 1));
  std::vector<std::string> tokens;
  for (const auto& s : fake.sessions()) {
    tokens.push_back(s.access_token);
    tokens.push_back(s.refresh_token);
  }
  // With no tokens the loops below would check nothing and pass.
  ASSERT_FALSE(tokens.empty());
  // Searches each regular file below the sandbox root, whatever its name, so a token in a new log
  // or cache file is found as well.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string text = read_text(e.path());
    for (const auto& t : tokens) EXPECT_EQ(text.find(t), std::string::npos) << t << " in " << e.path();
  }
  // What the browser was given and went through: no token either.
  for (const auto& v : visits()) {
    for (const auto& t : tokens) EXPECT_EQ(v["url"].get<std::string>().find(t), std::string::npos);
  }
}

TEST_F(SignIn, AnotherAccountWatchingTheBrowserCannotFinishTheSignIn) {
  // Only root can start a process under another user id, which the watcher below needs.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
  // The user's browser stays open, as a real one does, while another account on the machine
  // reads its command line in /proc (which every account may) and takes whatever address it
  // finds through the service, signed in there as itself, and on to the listener.
  ::setenv("TV_TEST_BROWSER_MODE", "linger", 1);
  fake.add_user({"u-other", "mallory@example.org", "Mallory", "mallory", 10});
  tvtest::RecordingChannel events("login");
  auto pending = start_waiting(events);
  // The watcher scans the running processes just once, so the browser has to be up before it
  // starts.
  ASSERT_TRUE(tvtest::wait_for([&] { return visits().size() >= 1; }));
  // From here the service signs in whoever comes as the other account, so a callback won by the
  // watcher would end in the wrong account.
  fake.set_login_user("u-other");
  // Splits each command line at its NUL bytes and looks for the test browser with an address as
  // first argument. It prints that address and opens it itself, with the mode and the log
  // variables emptied, so that it follows the page normally and leaves the user's log alone. Exit
  // code 7 means that no browser was found.
  const std::string watcher =
      "for d in /proc/[0-9]*; do"
      "  mapfile -d '' -t argv < \"$d/cmdline\" 2>/dev/null || continue;"
      "  if [ \"${argv[0]}\" = \"$B\" ] && [ -n \"${argv[1]}\" ]; then"
      "    echo \"found ${argv[1]}\";"
      "    TV_TEST_BROWSER_MODE= TV_TEST_BROWSER_LOG= \"$B\" \"${argv[1]}\"; exit 0;"
      "  fi;"
      "done; exit 7";
  // Runs the script under user and group 65534 with no extra groups; B tells it which program to
  // look for.
  auto started = tv::spawn_captured("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                         "/bin/bash", "-c", watcher},
                                    {.env = {std::string("B=") + TV_TEST_BROWSER}});
  auto* other = std::get_if<tv::ChildProcess>(&started);
  ASSERT_TRUE(other);
  std::string said;
  // The output is read to its end before wait, so the child cannot block on a full pipe while this
  // process waits for it.
  const int out = other->release_stdout();
  char c = 0;
  while (::read(out, &c, 1) == 1) said.push_back(c);
  ::close(out);
  other->wait();
  ASSERT_EQ(other->exit_code(), 0) << "the other account found no browser: " << said;
  // The watcher may see the start address, but the state has to stay out of it, since the state is
  // what a callback needs to be accepted.
  EXPECT_EQ(said.find(query_of(events.messages()[0]["url"])["state"]), std::string::npos)
      << "the browser's command line shows the sign-in's state: " << said;

  // The user's own browser finishes the sign-in, into the user's own account.
  fake.set_login_user("u-1");
  ::unsetenv("TV_TEST_BROWSER_MODE");
  fs::remove(browser_log);
  // Opens the start address again, now as u-1 and in the normal mode, and the sign-in that has
  // been waiting all along finishes.
  auto reopen = call("account_login_reopen");
  auto a = pending.get();
  ASSERT_TRUE(a.ok) << a.value.dump() << " (reopen: " << reopen.value.dump() << ")";
  EXPECT_EQ(a.value["user"]["id"], "u-1") << "signed in to the other account";
}

TEST_F(SignIn, ACancelOnTheServicePageEndsAsCancelled) {
  fake.set_login_mode(LoginMode::Deny);
  tvtest::RecordingChannel events("login");
  auto a = sign_in(&events);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "cancelled");
  EXPECT_EQ(a.value["message"], "cancelled by the user");
  // No code came back, so there is nothing to exchange and the third event is not sent.
  EXPECT_EQ(events.messages().size(), 2u) << "only browserOpened and waiting";
  EXPECT_EQ(visits_after(3).back()["status"], 400);
  EXPECT_EQ(visits().back()["h1"], "Sign-in cancelled");
  EXPECT_FALSE(tv::api_current_user(*api()));
}

// The state is right here and only the code is missing, so the sign-in ends at once. A foreign
// state, tested below, leaves it waiting.
TEST_F(SignIn, ACallbackWithoutACodeFails) {
  fake.set_login_mode(LoginMode::NoCode);
  auto a = sign_in();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "other");
  EXPECT_EQ(a.value["message"], "the browser returned no authorization code");
  EXPECT_EQ(visits_after(3).back()["h1"], "Sign-in failed");
}

TEST_F(SignIn, AForeignStateGetsTheFailurePageAndTheSignInWaitsOn) {
  for (LoginMode mode : {LoginMode::WrongState, LoginMode::NoState}) {
    fake.set_login_mode(mode);
    tvtest::RecordingChannel events("login");
    auto pending = start_waiting(events);
    // The third visit is the callback, so the listener has judged the foreign state by the time
    // its page is checked.
    ASSERT_TRUE(tvtest::wait_for([&] { return visits().size() >= 3; }));
    EXPECT_EQ(visits().back()["status"], 400);
    EXPECT_EQ(visits().back()["h1"], "Sign-in failed");
    // A short wait that has to run out: the refused callback must not have settled the sign-in.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "still waiting";
    // The right browser still can finish it: re-open the page with the service approving.
    fake.set_login_mode(LoginMode::Approve);
    auto reopen = call("account_login_reopen");
    ASSERT_TRUE(reopen.ok) << reopen.value.dump();
    auto a = pending.get();
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["user"]["id"], "u-1");
    // Empties the visits before the next round. Otherwise the first round's entries would satisfy
    // the wait for three at once, and the page checked would be the old one.
    fs::remove(browser_log);
  }
}

TEST_F(SignIn, CancelWhileWaitingAndReopenAfterwards) {
  ::setenv("TV_TEST_BROWSER_MODE", "record", 1);
  tvtest::RecordingChannel events("login");
  auto pending = start_waiting(events);
  // Reopen opens the same page again.
  auto reopen = call("account_login_reopen");
  ASSERT_TRUE(reopen.ok) << reopen.value.dump();
  // In this mode the browser notes the address and goes no further, so two openings give exactly
  // two visits and no callback.
  ASSERT_TRUE(tvtest::wait_for([&] { return visits().size() == 2; }));
  EXPECT_EQ(visits()[0]["url"], visits()[1]["url"]);
  // Both openings use the listener's start address and not the authorize URL that the event
  // reports.
  EXPECT_EQ(visits()[0]["url"],
            "http://127.0.0.1:" + std::to_string(redirect_port(events.messages()[0]["url"])) + "/sign-in");

  auto c = call("account_login_cancel");
  EXPECT_TRUE(c.ok);
  // The cancel call itself answers null; the outcome is told by the login call that was waiting.
  EXPECT_TRUE(c.value.is_null());
  auto a = pending.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "cancelled");
  EXPECT_EQ(a.value["message"], "cancelled by the user");
  auto after = call("account_login_reopen");
  EXPECT_EQ(after.value["message"], "no sign-in is in progress");
  // Cancelling with nothing in progress is no error, twice.
  EXPECT_TRUE(call("account_login_cancel").ok);
  EXPECT_TRUE(call("account_login_cancel").ok);
}

TEST_F(SignIn, ANewSignInEndsTheOneThatWaits) {
  ::setenv("TV_TEST_BROWSER_MODE", "record", 1);
  tvtest::RecordingChannel first("login");
  auto pending = start_waiting(first);
  const std::string first_url = first.messages()[0]["url"];
  const std::string first_redirect = query_of(first_url)["redirect_uri"];

  tvtest::RecordingChannel second("login");
  // The second login runs on its own thread as well, because it blocks until its browser comes
  // back.
  auto next = std::async(std::launch::async, [this, &second] {
    return call("account_login", {{"onEvent", {{"$channel", "login"}}}}, {{"login", second.channel()}});
  });
  // Returns without any cancel call: starting the second sign-in is enough to end the first.
  auto a = pending.get();
  EXPECT_EQ(a.value["kind"], "cancelled");
  ASSERT_TRUE(second.wait_messages(2));
  const std::string second_url = second.messages()[0]["url"];
  // State and challenge are made anew for each sign-in, so a late callback of the first cannot
  // match the second.
  EXPECT_NE(query_of(second_url)["state"], query_of(first_url)["state"]);
  EXPECT_NE(query_of(second_url)["code_challenge"], query_of(first_url)["code_challenge"]);
  // The first listener is gone.
  httplib::Client old(first_redirect.substr(0, first_redirect.size() - 9));
  old.set_connection_timeout(2);
  // The result is false only when no HTTP answer came at all; an error page from a live listener
  // would count as true and fail here.
  EXPECT_FALSE(old.Get("/callback?code=abc&state=x"));

  // The second finishes when its browser comes back.
  ::unsetenv("TV_TEST_BROWSER_MODE");
  ASSERT_TRUE(call("account_login_reopen").ok);
  auto b = next.get();
  ASSERT_TRUE(b.ok) << b.value.dump();
}

TEST_F(SignIn, NoBrowserNoEventsAndNothingPending) {
  ::setenv("BROWSER", "/nonexistent/browser", 1);
  tvtest::RecordingChannel events("login");
  auto a = sign_in(&events);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "other");
  // Only the beginning is compared, as the rest depends on the reason for the failure.
  EXPECT_EQ(a.value["message"].get<std::string>().rfind("could not open the browser: ", 0), 0u) << a.value.dump();
  // browserOpened is sent only after a browser has been started, so here the channel stays empty.
  EXPECT_TRUE(events.messages().empty());
  EXPECT_EQ(call("account_login_reopen").value["message"], "no sign-in is in progress");
}

TEST_F(SignIn, NoCallbackInTimeIsATimeout) {
  // Shortens the wait to 400 ms and restores 300000 ms, which is 5 minutes, before the assertions
  // can leave the test. The message speaks of 5 minutes even with the shortened wait.
  tv::account_timeouts().browser_wait_ms = 400;
  ::setenv("TV_TEST_BROWSER_MODE", "record", 1);
  auto a = sign_in();
  tv::account_timeouts().browser_wait_ms = 300000;
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "timeout");
  EXPECT_EQ(a.value["message"], "no answer from the browser within 5 minutes");
}

TEST_F(SignIn, AUserWithoutIdLeavesThePreviousSessionAlone) {
  ASSERT_TRUE(sign_in().ok);
  // A copy of the account as the first sign-in left it, to compare after each failed attempt.
  const auto before = api()->account();
  // An id that is missing and one that is empty are treated alike: the answer parses, but names no
  // user.
  for (const char* body : {R"({"email": "x@y.z"})", R"({"id": "", "email": "x@y.z"})"}) {
    SCOPED_TRACE(body);
    fake.add_fault("GET", "/api/auth/me", Fault::answer(200, body));
    auto a = sign_in();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["message"], "the server did not return the user");
    EXPECT_EQ(api()->account().user, before.user);
    EXPECT_EQ(api()->account().session_id, before.session_id);
  }
  fake.add_fault("GET", "/api/auth/me", Fault::answer(200, R"({"id": null})"));
  auto bad = sign_in();
  // A null id is a type error, so the parser's message is passed on. The body has 12 characters,
  // and column 12 is its closing brace.
  EXPECT_EQ(bad.value["message"], "unexpected response from the server (Data error at line 1, column 12)");
}

TEST_F(SignIn, AnExchangeTheServiceRefusesKeepsNothing) {
  fake.add_fault("POST", "/api/auth/desktop/token", Fault::answer(400, R"({"error":{"code":"INVALID_GRANT","message":"no"}})"));
  auto a = sign_in();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "http");
  EXPECT_EQ(a.value["status"], 400);
  EXPECT_FALSE(tv::api_current_user(*api()));
  // A reply with status 200 can still be unusable: the first lacks the refresh token, the second
  // has an empty access token, and each has its own message.
  fake.add_fault("POST", "/api/auth/desktop/token", Fault::answer(200, R"({"accessToken": "only"})"));
  EXPECT_EQ(sign_in().value["message"], "unexpected token response from the server");
  fake.add_fault("POST", "/api/auth/desktop/token", Fault::answer(200, R"({"accessToken": "", "refreshToken": "r"})"));
  EXPECT_EQ(sign_in().value["message"], "the server returned an empty token");
  // None of the three attempts got as far as asking for the user, so a bad exchange stops the
  // sign-in at that step.
  EXPECT_EQ(fake.count("GET", "/api/auth/me"), 0u);
}

TEST_F(SignIn, SigningInAgainReplacesTheUser) {
  ASSERT_TRUE(sign_in().ok);
  fake.add_user({"u-2", "grace@example.org", "Grace", "grace", 10});
  fake.set_login_user("u-2");
  const auto gen = api()->account_generation.load();
  auto a = sign_in();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["user"]["id"], "u-2");
  EXPECT_EQ(stored()["user"]["id"], "u-2");
  // Going straight from one user to another counts as one change, not as a sign-out followed by a
  // sign-in.
  EXPECT_EQ(api()->account_generation.load(), gen + 1);
}

TEST_F(SignIn, TheResultPageFollowsTheLanguage) {
  tv::set_ui_locale(tv::kRussian);
  ASSERT_TRUE(sign_in().ok);
  EXPECT_EQ(visits_after(3).back()["h1"], "Готово");
}

TEST_F(SignIn, AKeychainThatRefusesKeepsTheSessionForThisRunOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child process, so the unreachable bus does not affect other tests. The exit codes
  // are 1 for a failed sign-in, 2 for a user or session written to account.json, 3 for a wrong
  // version and 4 for a session that does not work. The file names no user because no refresh
  // token could be stored to go with it.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessivar-bus", 1);
        auto a = sign_in();
        if (!a.ok || a.value["signedIn"] != true) {
          std::fprintf(stderr, "sign-in: %s\n", a.value.dump().c_str());
          std::_Exit(1);
        }
        tv::Json j = stored();
        if (!j["user"].is_null() || !j["sessionId"].is_null()) {
          std::fprintf(stderr, "account.json: %s\n", j.dump().c_str());
          std::_Exit(2);
        }
        if (j["version"] != 1) std::_Exit(3);
        // The session works for this run: an authorized request goes through.
        auto me = tvtest::run_on_runtime(tv::api_authorized_request(api(), "GET", "/api/auth/me", std::nullopt));
        if (!me || me->status != 200) std::_Exit(4);
        // _Exit throughout: the fake service's threads may still be serving, and must not meet
        // the process's static destructors.
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SignIn, ACancelledSignInHasClosedItsPortWhenItAnswers) {
  // The browser stays open, as a real one does, and must not keep the port alive either.
  ::setenv("TV_TEST_BROWSER_MODE", "linger", 1);
  // A port that closes slightly late shows only now and then, so the check is repeated.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    tvtest::RecordingChannel events("login");
    auto pending = start_waiting(events);
    // The port is read while the sign-in still waits.
    const unsigned short port = redirect_port(events.messages()[0]["url"]);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(call("account_login_cancel").ok);
    auto a = pending.get();
    EXPECT_EQ(a.value["kind"], "cancelled");
    // Checked right after the answer and without polling, because the port has to be closed by
    // then and not some time later.
    EXPECT_FALSE(port_takes_connections(port)) << "the port took a connection after the sign-in answered";
  }
}

TEST_F(SignIn, IdleConnectionsBeyondTheDescriptorLimitDoNotStopTheSignIn) {
  // Another local user floods the listener's port with idle connections while this process has
  // the usual limit of 1024 descriptors; the browser's real callback still signs in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lowered limit applies to the child process only. Codes 10 to 13 mean that the set-up
  // failed: the limit, the wait for the browser, the start of the flood or its count. Code 1 means
  // that the sign-in itself failed. The flood is a process of its own, so its 1100 sockets do not
  // use up this process's 1024 descriptors, while the listener's side of them does.
  EXPECT_EXIT(
      {
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = 1024;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) std::_Exit(10);
        ::setenv("TV_TEST_BROWSER_MODE", "record", 1);
        tvtest::RecordingChannel events("login");
        auto pending = std::async(std::launch::async, [this, &events] {
          // Blocks until the callback arrives, so it runs beside the thread that starts the flood.
          return call("account_login", {{"onEvent", {{"$channel", "login"}}}}, {{"login", events.channel()}});
        });
        if (!events.wait_messages(2)) std::_Exit(11);
        const unsigned short port = redirect_port(events.messages()[0]["url"]);
        auto started = tv::spawn_captured(TV_TEST_IDLE_CONNS, {std::to_string(port), "1100"});
        auto* flood = std::get_if<tv::ChildProcess>(&started);
        if (!flood) std::_Exit(12);
        std::string ready;
        const int out = flood->release_stdout();
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n') ready.push_back(c);
        ::close(out);
        if (ready != "ready 1100") {
          std::fprintf(stderr, "flood: %s\n", ready.c_str());
          std::_Exit(13);
        }
        // The connections are open; the browser now comes back with the real callback.
        ::unsetenv("TV_TEST_BROWSER_MODE");
        auto reopen = call("account_login_reopen");
        auto a = pending.get();
        if (!a.ok || a.value["signedIn"] != true) {
          std::fprintf(stderr, "sign-in: %s (reopen: %s)\n", a.value.dump().c_str(), reopen.value.dump().c_str());
          std::_Exit(1);
        }
        // At once: the device registration that follows a sign-in may still be talking to the
        // fake service, whose threads must not meet the process's static destructors.
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
