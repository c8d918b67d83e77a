// The service panel's rules without a window: addresses, pages, the browser-open limit, the
// hand-off address, and the state's closing rules and events.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/handoff.hpp"
#include "platform/policy.hpp"
#include "platform/view_state.hpp"
#include "support/sandbox.hpp"

namespace {

// Checks the panel's rules in two layers. The PanelRules cases call the rule functions directly,
// with a local PlatformViewState where links are opened, while the PanelState cases send commands
// and events through a sandbox app's shared state. In that second layer an open panel is only a
// record with a null window handle, so closing, layout and event delivery can be followed without
// a display. Tests read or change the panel record under view_mu, the subscriber list under sub_mu
// and the times of browser openings under open_mu. Addresses are judged against this one base
// origin.
const tv::Url kBase = *tv::parse_http_url("https://orvendale.com");

TEST(PanelRules, PagesThatMayBeRememberedOrStartedAt) {
  for (const char* ok : {"/dashboard", "/dashboard/", "/admin", "/admin/users?tab=2", "/dashboard/a#x", "/dashboard?x"}) {
    EXPECT_TRUE(tv::view_path_allowed(ok)) << ok;
  }
  // A permitted prefix has to end at a segment boundary, so "/dashboards" fails although it starts
  // with "/dashboard". The last entry holds the UTF-8 bytes of U+0085, a control character outside
  // ASCII.
  for (const char* no : {"/dashboards", "/administration", "/", "/login", "dashboard", "/dashboard/a b\x01", "/admin\\x",
                         "/dashboard/\xC2\x85"}) {
    EXPECT_FALSE(tv::view_path_allowed(no)) << no;
  }
  // The prefix "/dashboard/" is 11 bytes, so 2037 more make exactly 2048, the longest path
  // accepted; the next line's 2049 is refused.
  EXPECT_TRUE(tv::view_path_allowed("/dashboard/" + std::string(2037, 'a')));
  EXPECT_FALSE(tv::view_path_allowed("/dashboard/" + std::string(2038, 'a')));
}

TEST(PanelRules, SignInPages) {
  // One language segment may stand before "login": two lowercase letters, optionally with a hyphen
  // and a subtag. Subtags of two and four characters pass, digits included; the list below refuses
  // one and five.
  for (const char* yes : {"/login", "/login/", "/en/login", "/pt-BR/login", "/zh-Hant/login", "/zh-Hant/login/", "/de-1234/login"}) {
    EXPECT_TRUE(tv::is_sign_in_path(yes)) << yes;
  }
  for (const char* no : {"/EN/login", "/eng/login", "/en-B/login", "/en-ABCDE/login", "/a/b/login", "/mylogin", "/login/x",
                         "/en/", "/e/login"}) {
    EXPECT_FALSE(tv::is_sign_in_path(no)) << no;
  }
}

TEST(PanelRules, OriginsOfEveryKindOfAddress) {
  // Port 443 is the default for https, so writing it out leaves the origin unchanged. A blob
  // address is judged by the address inside it, while about: and data: addresses never match the
  // base here.
  EXPECT_TRUE(tv::uri_same_origin("https://orvendale.com:443/x", kBase));
  EXPECT_TRUE(tv::uri_same_origin("blob:https://orvendale.com/5f2e", kBase));
  EXPECT_FALSE(tv::uri_same_origin("blob:https://evil.example/5f2e", kBase));
  EXPECT_FALSE(tv::uri_same_origin("http://orvendale.com/", kBase));
  EXPECT_FALSE(tv::uri_same_origin("https://orvendale.com:444/", kBase));
  EXPECT_FALSE(tv::uri_same_origin("about:blank", kBase));
  EXPECT_FALSE(tv::uri_same_origin("data:text/html,x", kBase));
}

TEST(PanelRules, TheNavigationFilter) {
  tv::PlatformViewState v;
  std::vector<std::string> opened;
  std::mutex mu;
  // The callback may run on another thread after the filter has returned, hence the mutex here and
  // the wait further down.
  v.open_browser = [&](const std::string& u) {
    std::lock_guard lock(mu);
    opened.push_back(u);
    return tv::Status{};
  };
  struct Case {
    const char* uri;
    bool allowed;
  };
  // Exactly three of the refused entries are http(s) links, which is as many as the browser limit
  // lets through in one window. A fourth such entry would be dropped by that limit and not show up
  // in the list of opened links.
  const Case cases[] = {
      {"https://orvendale.com/dashboard", true},  {"https://www.google.com/recaptcha/api2/anchor?k=1", true},
      {"https://www.google.com:8443/recaptcha/x", false}, {"https://www.google.com/search", false},
      {"http://www.google.com/recaptcha/x", false}, {"blob:https://orvendale.com/1", true},
      {"blob:https://evil.example/1", false},     {"about:blank", true},
      {"about:srcdoc", true},                     {"about:config", false},
      {"data:text/html,x", false},                {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},             {"no-scheme-at-all", false},
      {"tessivar://localhost/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::platform_view_filter(v, kBase, c.uri), c.allowed) << c.uri;
  // Refused http(s) links go to the browser; nothing else does.
  ASSERT_TRUE(tvtest::wait_for([&] {
    std::lock_guard lock(mu);
    return opened.size() == 3;
  }));
  std::lock_guard lock(mu);
  // The openings may finish in any order, so both sides are compared sorted.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"http://www.google.com/recaptcha/x", "https://www.google.com/search",
                                              "https://www.google.com:8443/recaptcha/x"}));
}

TEST(PanelRules, AtMostThreeLinksInTenSeconds) {
  tv::PlatformViewState v;
  std::atomic<int> opened{0};
  v.open_browser = [&](const std::string&) {
    ++opened;
    return tv::Status{};
  };
  // The timeouts are shared by the whole process. The shortened window keeps the wait brief, and
  // the usual 10000 ms is put back before the test goes on to the refused links.
  tv::view_timeouts().browser_window_ms = 400;
  // Four requests, numbered 0 to 3, arrive well inside one window, so three are opened and one is
  // dropped instead of being held for later.
  for (int i = 0; i < 4; ++i) tv::view_open_in_browser(v, "https://example.org/" + std::to_string(i));
  ASSERT_TRUE(tvtest::wait_for([&] { return opened == 3; }));
  {
    std::lock_guard lock(v.open_mu);
    EXPECT_EQ(v.opened.size(), 3u) << "the fourth was dropped";
  }
  // Once the oldest is old enough, the next one opens.
  ASSERT_TRUE(tvtest::wait_for([&] {
    std::lock_guard lock(v.open_mu);
    // The front entry is the oldest opening. Once its age reaches the 400 ms window it stops
    // counting, which frees one place for the next link.
    return std::chrono::steady_clock::now() - v.opened.front() >= std::chrono::milliseconds(400);
  }));
  tv::view_open_in_browser(v, "https://example.org/late");
  ASSERT_TRUE(tvtest::wait_for([&] { return opened == 4; }));
  tv::view_timeouts().browser_window_ms = 10000;
  // The length is taken as it stands, so the later check does not depend on how many expired times
  // have already been removed.
  std::size_t queued = 0;
  {
    std::lock_guard lock(v.open_mu);
    queued = v.opened.size();
  }
  // Not http(s), or too long: nothing at all, not even a place in the queue.
  tv::view_open_in_browser(v, "mailto:x@example.org");
  tv::view_open_in_browser(v, "https://example.org/" + std::string(8200, 'a'));
  std::lock_guard lock(v.open_mu);
  EXPECT_EQ(v.opened.size(), queued);
  EXPECT_EQ(opened, 4);
}

TEST(PanelRules, ServicePageAddresses) {
  // Dot segments are resolved before the address is returned, so "/dashboard/../admin" becomes
  // "/admin", with its query and fragment kept.
  EXPECT_EQ(*tv::service_page_url("/dashboard/../admin?x=1#y", kBase), "https://orvendale.com/admin?x=1#y");
  // "//evil.example" starts with a slash but would name another host. The whitespace cases include
  // the no-break space U+00A0 and the ideographic space U+3000. The literal with \xA0 is split in
  // two because a directly following b would be read as one more hex digit.
  for (std::string bad : {std::string(""), std::string("dashboard"), std::string("//evil.example"),
                          "/" + std::string(2048, 'a'), std::string("/a b"), std::string("/a\tb"),
                          std::string("/a\xC2\xA0" "b"), std::string("/a\\b"), std::string("/a\xE3\x80\x80")}) {
    auto r = tv::service_page_url(bad, kBase);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(tv::error_display(r.error()), "invalid name: the page must be an absolute path on Orvendale");
  }
  // With its leading slash this path is 2048 bytes long and still fits; the 2049-byte one in the
  // list above does not.
  EXPECT_TRUE(tv::service_page_url("/" + std::string(2047, 'a'), kBase));
}

TEST(PanelRules, TheHandoffAddress) {
  // The page is percent-encoded as a single value, slashes included, so its own "?tab=2" cannot be
  // taken for parameters of the hand-off address.
  EXPECT_EQ(tv::handoff_url(kBase, "abc_DEF-123", "/admin/users?tab=2"),
            "https://orvendale.com/desktop/handoff?code=abc_DEF-123&next=%2Fadmin%2Fusers%3Ftab%3D2");
  // A page that may not be started at, here because of the space, is replaced by "/dashboard" and
  // does not make the call fail.
  EXPECT_EQ(tv::handoff_url(kBase, "c", "/dashboard/a b"), "https://orvendale.com/desktop/handoff?code=c&next=%2Fdashboard");
  // The Cyrillic letter is two UTF-8 bytes and each is encoded by itself, giving %D0%AF. The
  // base's scheme and port carry over.
  EXPECT_EQ(tv::handoff_url(*tv::parse_http_url("http://127.0.0.1:8080"), "c", "/dashboard/\xD0\xAF"),
            "http://127.0.0.1:8080/desktop/handoff?code=c&next=%2Fdashboard%2F%D0%AF");
  EXPECT_TRUE(tv::handoff_code_usable(std::string(16, 'a')));
  EXPECT_TRUE(tv::handoff_code_usable(std::string(128, 'Z')));
  // Lengths 15 and 129 fall just outside the accepted 16 to 128. The other two codes are 21
  // characters long, so it is the "." or "=" that rules them out.
  for (std::string bad : {std::string(15, 'a'), std::string(129, 'a'), std::string(20, 'a') + ".", std::string(20, 'a') + "="}) {
    EXPECT_FALSE(tv::handoff_code_usable(bad)) << bad;
  }
  // The code never reaches the interface.
  auto page = *tv::parse_http_url("https://orvendale.com/desktop/handoff?code=secret&next=%2Fdashboard");
  // The whole query is dropped, so the next page goes along with the code.
  EXPECT_EQ(tv::view_reported_url(page, kBase), "https://orvendale.com/desktop/handoff");
}

TEST(PanelRules, BoundsChecks) {
  // Negative zero counts as zero, and 32768 is itself still accepted; 32768.5 below is not.
  EXPECT_TRUE(tv::view_bounds_check({0, -0.0, 32768, 32768}));
  for (double bad : {32768.5, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto r = tv::view_bounds_check({0, 0, bad, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(tv::error_display(r.error()), "invalid name: view bounds must be finite, non-negative logical pixels");
  }
}

class PanelState : public tvtest::Sandbox {
 protected:
  std::shared_ptr<tv::PlatformViewState> view() { return app().states.get<tv::PlatformViewState>(); }
  // The argument names the channel by "$channel", and the second list maps that name to the
  // recording channel, so both have to say "v".
  tv::Answer subscribe(tvtest::RecordingChannel& ch) {
    return call("platform_view_subscribe", {{"onEvent", {{"$channel", "v"}}}}, {{"v", ch.channel()}});
  }
  // The generation and the panel's id are set to the same number, as the closing rules compare ids
  // and move the generation on. The key is the account generation the panel was opened for.
  void open_panel(std::uint64_t id, std::uint64_t key) {
    std::lock_guard lock(view()->view_mu);
    view()->generation = id;
    view()->current = tv::CurrentView{tv::ViewMode::Window, nullptr, kBase, id, key};
  }
};

TEST_F(PanelState, LayoutCommandsWithAndWithoutAPanel) {
  const tv::Json b = {{"x", 1}, {"y", 2}, {"width", 300}, {"height", 200.5}};
  // Without a panel, setting bounds and hiding still succeed, so a caller need not know whether
  // one is open.
  auto set = call("platform_view_set_bounds", {{"bounds", b}});
  ASSERT_TRUE(set.ok);
  EXPECT_TRUE(set.value.is_null());
  EXPECT_TRUE(call("platform_view_hide").ok);
  open_panel(1, 0);
  EXPECT_TRUE(call("platform_view_set_bounds", {{"bounds", b}}).ok);
  EXPECT_TRUE(call("platform_view_hide").ok);
  std::lock_guard lock(view()->view_mu);
  ASSERT_TRUE(view()->kept_bounds);
  EXPECT_EQ(view()->kept_bounds->height, 200.5);
  EXPECT_FALSE(view()->visible);
}

TEST_F(PanelState, BoundsArgumentsMustBeExact) {
  // A missing field, an extra field, a number given as text and a value that is no object all fail
  // while the arguments are being read.
  for (const tv::Json& bad : {tv::Json{{"x", 1}, {"y", 2}, {"width", 3}},
                              tv::Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"z", 5}},
                              tv::Json{{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}, tv::Json("box")}) {
    auto a = call("platform_view_set_bounds", {{"bounds", bad}});
    ASSERT_FALSE(a.ok) << bad.dump();
    EXPECT_TRUE(a.value.is_string()) << "the invalid-arguments text";
  }
  // These bounds have the right shape, so they reach the range check, and the answer is an error
  // object with a kind instead of plain text.
  auto neg = call("platform_view_set_bounds", {{"bounds", {{"x", -1}, {"y", 0}, {"width", 1}, {"height", 1}}}});
  EXPECT_EQ(neg.value["kind"], "invalidName");
}

TEST_F(PanelState, SubscribersGetTheStateFirstAndAtMostEightAreKept) {
  {
    std::lock_guard lock(view()->view_mu);
    view()->loading = true;
  }
  std::vector<std::unique_ptr<tvtest::RecordingChannel>> chans;
  // Nine subscriptions against a limit of eight: the ninth succeeds and pushes out the oldest,
  // chans[0], which keeps just the state message it got on subscribing.
  for (int i = 0; i < 9; ++i) {
    chans.push_back(std::make_unique<tvtest::RecordingChannel>("v"));
    ASSERT_TRUE(subscribe(*chans.back()).ok);
  }
  EXPECT_EQ(chans[0]->messages().at(0), (tv::Json{{"type", "loading"}, {"loading", true}}));
  tv::platform_view_emit(*view(), tv::view_event_signed_out());
  EXPECT_EQ(chans[0]->messages().size(), 1u) << "the first was dropped by the ninth";
  for (int i = 1; i < 9; ++i) EXPECT_EQ(chans[i]->messages().back(), (tv::Json{{"type", "signedOut"}}));
  // A page known at subscription comes right after the loading state.
  open_panel(3, 0);
  {
    std::lock_guard lock(view()->view_mu);
    view()->page_url = tv::parse_http_url("https://orvendale.com/dashboard");
    view()->title = "Dash";
  }
  // This tenth subscription pushes out chans[1], leaving chans[2] to chans[8] and this one, again
  // eight.
  tvtest::RecordingChannel late("v");
  ASSERT_TRUE(subscribe(late).ok);
  ASSERT_EQ(late.messages().size(), 2u);
  EXPECT_EQ(late.messages()[1], (tv::Json{{"type", "navigated"}, {"url", "https://orvendale.com/dashboard"}, {"title", "Dash"}}));
  // A channel whose page is gone is dropped at the next event.
  {
    std::lock_guard lock(view()->sub_mu);
    EXPECT_EQ(view()->subscribers.size(), 8u);
  }
  // Index 5 is among those still subscribed. Destroying the channel does not shorten the list; the
  // emit below finds it gone and removes it, leaving seven.
  chans[5].reset();
  tv::platform_view_emit(*view(), tv::view_event_loading(false));
  std::lock_guard lock(view()->sub_mu);
  EXPECT_EQ(view()->subscribers.size(), 7u);
}

TEST_F(PanelState, ClosingRules) {
  tvtest::RecordingChannel ch("v");
  ASSERT_TRUE(subscribe(ch).ok);
  // Closing by hand: loading false, no signedOut; another id leaves it alone.
  open_panel(5, 1);
  // The id given is 4 but the open panel's is 5, so a late close meant for an earlier panel cannot
  // shut its successor.
  tv::platform_view_close(*view(), true, 4);
  EXPECT_TRUE(view()->current);
  tv::platform_view_close(*view(), true, 5);
  EXPECT_FALSE(view()->current);
  // Closing moves the generation on from 5 to 6, so the closed panel's id is no longer the current
  // one.
  EXPECT_EQ(view()->generation, 6u);
  EXPECT_EQ(ch.messages().back(), (tv::Json{{"type", "loading"}, {"loading", false}}));
  const auto count = ch.messages().size();
  // Same account and signed in: kept; another generation or signed out: closed with signedOut.
  open_panel(7, 2);
  tv::platform_view_close_if_other(*view(), 2, true);
  EXPECT_TRUE(view()->current);
  tv::platform_view_close_if_other(*view(), 2, false);
  EXPECT_FALSE(view()->current);
  auto msgs = ch.messages();
  // Exactly two messages were added, loading false and then signedOut, which also shows that the
  // call that kept the panel sent nothing.
  ASSERT_EQ(msgs.size(), count + 2);
  EXPECT_EQ(msgs.back(), (tv::Json{{"type", "signedOut"}}));
  // A remembered page of an older generation is forgotten with or without a panel.
  {
    std::lock_guard lock(view()->view_mu);
    view()->remembered = tv::RememberedPage{2, "/admin"};
  }
  // No panel is open by now. The remembered page belongs to generation 2, so it survives a check
  // against 2 and is cleared by the one against 3.
  tv::platform_view_close_if_other(*view(), 2, true);
  EXPECT_TRUE(view()->remembered);
  tv::platform_view_close_if_other(*view(), 3, true);
  EXPECT_FALSE(view()->remembered);
}

TEST_F(PanelState, CommandsThatNeedAPanel) {
  for (const char* name : {"platform_view_back", "platform_view_reload"}) {
    auto a = call(name);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["message"], "the Orvendale view is not open");
  }
  auto nav = call("platform_view_navigate", {{"path", "/dashboard"}});
  EXPECT_EQ(nav.value["message"], "the Orvendale view is not open");
  // Show is the command that opens a panel, so it does not ask for one; without a signed-in
  // account it is refused for that reason instead.
  auto show = call("platform_view_show", {{"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}});
  ASSERT_FALSE(show.ok);
  EXPECT_EQ(show.value["kind"], "notSignedIn");
}

TEST_F(PanelState, OpeningTheStartPageOutsideWithoutAPanel) {
  std::vector<std::string> opened;
  view()->open_browser = [&](const std::string& u) {
    // The list has no lock, wait or sort because the test relies on each command having called the
    // browser before it answers.
    opened.push_back(u);
    return tv::Status{};
  };
  ASSERT_TRUE(call("platform_view_open_external").ok);
  {
    std::lock_guard lock(view()->view_mu);
    view()->remembered = tv::RememberedPage{0, "/admin/users?tab=2"};
  }
  ASSERT_TRUE(call("platform_view_open_external").ok);
  // With nothing remembered the start page is the dashboard; afterwards the remembered path is
  // used, query included.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://orvendale.com/dashboard", "https://orvendale.com/admin/users?tab=2"}));
}

// The web view reports a page's loads and titles one after another; whatever the runtime's
// threads do, the state ends as the last reports left it, and the page's events come in order.
TEST_F(PanelState, PageReportsTakeEffectInTheOrderTheyCame) {
  tvtest::RecordingChannel ch("v");
  ASSERT_TRUE(subscribe(ch).ok);
  open_panel(9, 0);
  auto api = app().states.get<tv::ApiClient>();
  ASSERT_TRUE(api);
  // The handlers are tied to panel id 9, the one just opened, and are called here the way a web
  // view would report.
  auto h = tv::platform_view_handlers(view(), api, kBase, 9);
  const std::string page = "https://orvendale.com/dashboard";
  // Each round reports a load's start, an empty title, the load's end and a numbered title. Many
  // quick rounds give reports handled out of turn a chance to show.
  for (int i = 0; i < 400; ++i) {
    h.load(page, false);
    h.title("");
    h.load(page, true);
    h.title("Dash " + std::to_string(i));
  }
  ASSERT_TRUE(tvtest::wait_for([&] {
    auto m = ch.messages();
    // The last numbered title is the final report, so once its event is the newest message the
    // earlier ones have been dealt with too.
    return !m.empty() && m.back() == tv::Json{{"type", "navigated"}, {"url", page}, {"title", "Dash 399"}};
  }));
  std::lock_guard lock(view()->view_mu);
  EXPECT_FALSE(view()->loading);
  EXPECT_EQ(view()->title, "Dash 399");
  // Each title's event follows the load that came before it.
  int last = -1;
  for (const auto& m : ch.messages()) {
    // The type is tested first because loading events carry no title. Navigated events with a
    // blank title come from the start of a round and have no number to compare.
    if (m["type"] != "navigated" || m["title"] == "") continue;
    // "Dash " is five characters, so "Dash 12" leaves "12".
    const int n = std::stoi(m["title"].get<std::string>().substr(5));
    // Starting from -1, the numbers must run 0, 1, 2 and so on, so a skipped, repeated or swapped
    // title fails here.
    EXPECT_EQ(n, last + 1);
    last = n;
  }
}

}  // namespace
