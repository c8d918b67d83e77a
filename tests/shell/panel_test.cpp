// The service panel's real window under Xvfb: its own ephemeral web context against the fake
// account service's pages, the navigation filter, the browser-open limit and the web hand-off.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "account/account_fixture.hpp"
#include "platform/policy.hpp"
#include "platform/view_state.hpp"
#include "app/process.hpp"
#include "shell/shell.hpp"

namespace {

using tvtest::RecordingChannel;

// Runs the window's main loop until `pred` holds.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<std::string> panel_windows() {
  std::vector<std::string> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* title = gtk_window_get_title(w);
    if (title && std::string(title) == "Orvendale" && gtk_widget_get_visible(GTK_WIDGET(w))) {
      const char* role = gtk_window_get_role(w);
      out.push_back(role ? role : "");
    }
  }
  g_list_free(all);
  return out;
}

class Panel : public tvtest::AccountTest {
 protected:
  void SetUp() override {
    tvtest::AccountTest::SetUp();
    view()->open_window = [](tv::WebWindowOptions options) { return tv::shell::open_gtk_web_window(std::move(options)); };
    view()->poll_period = std::chrono::milliseconds(100);
    auto a = sign_in();
    ASSERT_TRUE(a.ok) << a.value.dump();
    ASSERT_TRUE(fake.wait_count("POST", "/api/desktop/devices", 1));
    ASSERT_TRUE(tvtest::wait_for([&] { return !api()->register_lock.locked(); }));
    ASSERT_TRUE(pumped("platform_view_subscribe", {{"onEvent", {{"$channel", "v"}}}}, {{"v", events.channel()}}).ok);
    // From here on the browser only notes what it is asked to open.
    ::setenv("TV_TEST_BROWSER_MODE", "record", 1);
    signed_in_visits = visits_after(3).size();
  }
  void TearDown() override {
    if (auto v = view()) tv::platform_view_close(*v, false, 0);
    pump_until([] { return panel_windows().empty(); }, std::chrono::seconds(5));
    tv::view_timeouts().handoff_gap_ms = 30000;
    tv::view_timeouts().handoff_quiet_ms = 10000;
    tv::view_timeouts().browser_window_ms = 10000;
    tvtest::AccountTest::TearDown();
  }
  std::shared_ptr<tv::PlatformViewState> view() { return app().states.get<tv::PlatformViewState>(); }

  // A command call answered while the window's loop runs.
  tv::Answer pumped(const std::string& name, tv::Json args = tv::Json::object(),
                    std::vector<std::pair<std::string, tv::ChannelPtr>> channels = {}) {
    auto result = std::make_shared<std::optional<tv::Answer>>();
    auto mu = std::make_shared<std::mutex>();
    tv::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.respond = [result, mu](tv::Answer a) {
      std::lock_guard lock(*mu);
      *result = std::move(a);
    };
    c.open_channel = [channels](const tv::Json& v, std::string& reason) -> tv::ChannelPtr {
      for (auto& [n, ch] : channels) {
        if (v.is_object() && v.value("$channel", "") == n) return ch;
      }
      reason = "no such channel";
      return nullptr;
    };
    if (!tv::dispatch_command(app(), std::move(c))) return tv::Answer{false, "not found"};
    const bool done = pump_until([&] {
      std::lock_guard lock(*mu);
      return result->has_value();
    }, std::chrono::seconds(60));
    if (!done) return tv::Answer{false, "no answer"};
    std::lock_guard lock(*mu);
    return std::move(**result);
  }
  tv::Answer show() { return pumped("platform_view_show", {{"bounds", {{"x", 0}, {"y", 40}, {"width", 800}, {"height", 600}}}}); }

  // Waits for a navigated event, after the first `from` events, to an address that ends with
  // `suffix`; the number of events up to and including it (0 when none came).
  std::size_t reached(const std::string& suffix, std::size_t from = 0) {
    std::size_t at = 0;
    pump_until([&] {
      auto msgs = events.messages();
      for (std::size_t i = from; i < msgs.size(); ++i) {
        if (msgs[i]["type"] != "navigated") continue;
        const std::string url = msgs[i]["url"];
        if (url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0) {
          at = i + 1;
          return true;
        }
      }
      return false;
    });
    return at;
  }
  // Waits until the panel has finished loading a page whose address ends with `suffix`. The
  // address changes as soon as a load is asked for, before the load-started signal, so the page
  // counts as there only once its own title (which names its path) has arrived too.
  bool loaded(const std::string& suffix) {
    const std::string title = "Orvendale " + suffix.substr(0, suffix.find('?'));
    return pump_until([&] {
      std::lock_guard lock(view()->view_mu);
      if (view()->loading || !view()->page_url || view()->title != title) return false;
      const std::string url = view()->page_url->serialize();
      return url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
  }
  std::size_t signed_out_events() const {
    std::size_t n = 0;
    for (const auto& m : events.messages()) n += m["type"] == "signedOut";
    return n;
  }
  // A press and release of the first button on the panel's page, as the pointer makes them.
  void click_at(int x, int y) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* view = nullptr;
    for (GList* l = all; l; l = l->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      if (title && std::string(title) == "Orvendale") view = gtk_bin_get_child(GTK_BIN(l->data));
    }
    g_list_free(all);
    ASSERT_TRUE(view);
    GdkWindow* win = gtk_widget_get_window(view);
    ASSERT_TRUE(win);
    int ox = 0, oy = 0;
    gdk_window_get_origin(win, &ox, &oy);
    auto started = tv::spawn_captured("/usr/bin/xdotool", {"mousemove", std::to_string(ox + x), std::to_string(oy + y),
                                                           "click", "1"});
    auto* child = std::get_if<tv::ChildProcess>(&started);
    ASSERT_TRUE(child) << "xdotool did not start";
    ASSERT_TRUE(pump_until([&] { return child->try_wait(); }, std::chrono::seconds(20)));
  }
  std::uint64_t panel_id() {
    std::lock_guard lock(view()->view_mu);
    return view()->current ? view()->current->id : 0;
  }
  tv::Status eval(const std::string& script) {
    std::shared_ptr<tv::WebWindow> w;
    {
      std::lock_guard lock(view()->view_mu);
      if (view()->current) w = view()->current->handle;
    }
    if (!w) return tv::AppError::other("no panel");
    return w->eval(script);
  }
  // What the panel opened in the browser (in order of the openings, which run side by side).
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    auto all = visits();
    for (std::size_t i = signed_in_visits; i < all.size(); ++i) out.push_back(all[i]["url"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  RecordingChannel events{"v"};
  std::size_t signed_in_visits = 0;
};

TEST_F(Panel, ShowSignsTheWebSessionInAndLandsOnTheDashboard) {
  auto a = show();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, (tv::Json{{"mode", "window"}}));
  ASSERT_TRUE(reached("/dashboard"));
  EXPECT_EQ(panel_windows(), (std::vector<std::string>{"platform-window-1"}));
  auto handoffs = fake.requests_to("GET", "/desktop/handoff");
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_NE(handoffs[0].target.find("&next=%2Fdashboard"), std::string::npos);
  EXPECT_EQ(fake.count("POST", "/api/auth/desktop/web-handoff"), 1u);
  // The code never reaches the interface; the first event is loading.
  auto msgs = events.messages();
  EXPECT_EQ(msgs.at(1), (tv::Json{{"type", "loading"}, {"loading", true}}));
  for (const auto& m : msgs) EXPECT_EQ(m.dump().find("code="), std::string::npos) << m.dump();
  {
    std::lock_guard lock(view()->view_mu);
    ASSERT_TRUE(view()->remembered);
    EXPECT_EQ(view()->remembered->path, "/dashboard");
  }
  // A second show keeps the panel: the same mode, no new hand-off.
  auto again = show();
  EXPECT_EQ(again.value, (tv::Json{{"mode", "window"}}));
  EXPECT_EQ(fake.count("POST", "/api/auth/desktop/web-handoff"), 1u);
  EXPECT_EQ(panel_windows().size(), 1u);
}

TEST_F(Panel, OutsideLinksGoToTheBrowserAtMostThreeInTenSeconds) {
  ASSERT_TRUE(show().ok);
  ASSERT_TRUE(loaded("/dashboard"));
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(eval("document.getElementById('outside-" + std::to_string(i) + "').click()"));
  }
  ASSERT_TRUE(pump_until([&] { return opened().size() >= 3; }));
  // A data: link and a page of another scheme open nothing; the panel stays where it was.
  ASSERT_TRUE(eval("document.getElementById('data').click()"));
  pump_until([] { return false; }, std::chrono::milliseconds(800));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.org/1", "https://example.org/2", "https://example.org/3"}));
  std::shared_ptr<tv::WebWindow> w;
  {
    std::lock_guard lock(view()->view_mu);
    w = view()->current->handle;
  }
  auto where = w->uri();
  ASSERT_TRUE(where);
  EXPECT_EQ(*where, fake.url() + "/dashboard");
}

TEST_F(Panel, NewWindowsAndDownloadsOpenInTheBrowserInstead) {
  tv::view_timeouts().browser_window_ms = 100;
  ASSERT_TRUE(show().ok);
  ASSERT_TRUE(loaded("/dashboard"));
  // A pointer click on a link that asks for a new window (scripts may not open windows at all).
  click_at(60, 60);
  ASSERT_TRUE(pump_until([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], fake.url() + "/admin/popup");
  ASSERT_TRUE(eval("document.getElementById('export').click()"));
  ASSERT_TRUE(pump_until([&] { return opened().size() == 2; }));
  EXPECT_EQ(opened()[1], fake.url() + "/dashboard/export");
  EXPECT_EQ(panel_windows().size(), 1u) << "no second window";
}

TEST_F(Panel, TheSignInPageRestoresTheWebSessionByAHandOff) {
  tv::view_timeouts().handoff_gap_ms = 300;
  ASSERT_TRUE(show().ok);
  ASSERT_TRUE(reached("/dashboard"));
  ASSERT_TRUE(loaded("/dashboard"));
  pump_until([] { return false; }, std::chrono::milliseconds(400));
  fake.end_web_sessions();
  ASSERT_TRUE(pumped("platform_view_navigate", {{"path", "/dashboard/projects?tab=2"}}).ok);
  // The page sends the panel to /login; the hand-off brings it back where it was going.
  ASSERT_TRUE(pump_until([&] { return fake.count("POST", "/api/auth/desktop/web-handoff") == 2; }));
  const std::size_t at_login = reached("/login");
  ASSERT_TRUE(at_login);
  ASSERT_TRUE(pump_until([&] {
    auto h = fake.requests_to("GET", "/desktop/handoff");
    return h.size() == 2;
  }));
  // The start page: the dashboard, or the page it was going to when the address poll saw it.
  const std::string target = fake.requests_to("GET", "/desktop/handoff")[1].target;
  const bool deeper = target.find("next=%2Fdashboard%2Fprojects%3Ftab%3D2") != std::string::npos;
  EXPECT_TRUE(deeper || target.find("next=%2Fdashboard") != std::string::npos) << target;
  ASSERT_TRUE(reached(deeper ? "/dashboard/projects?tab=2" : "/dashboard", at_login)) << "back on the start page, signed in";
  ASSERT_TRUE(loaded(deeper ? "/dashboard/projects?tab=2" : "/dashboard"));
  // The hand-off is over once the start page has been checked (until then a sign-in page is
  // taken for its own redirect).
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(view()->view_mu);
    return !view()->handoff_deadline;
  }));
  EXPECT_EQ(signed_out_events(), 0u);

  // Within the gap after that hand-off, the sign-in page means the web session is gone.
  tv::view_timeouts().handoff_gap_ms = 30000;
  fake.end_web_sessions();
  ASSERT_TRUE(pumped("platform_view_navigate", {{"path", "/admin"}}).ok);
  ASSERT_TRUE(pump_until([&] { return signed_out_events() >= 1; }));
  EXPECT_EQ(fake.count("POST", "/api/auth/desktop/web-handoff"), 2u);
}

TEST_F(Panel, ASignInPageSoonAfterOpeningIsReportedSignedOut) {
  fake.end_web_sessions();
  fake.add_fault("POST", "/api/auth/desktop/web-handoff", tvpeers::Fault::answer(200, R"({"code": "short"})"));
  ASSERT_TRUE(show().ok);  // the unusable code: the panel starts at the page itself
  ASSERT_TRUE(reached("/login"));
  ASSERT_TRUE(pump_until([&] { return signed_out_events() >= 1; }));
  EXPECT_EQ(fake.count("GET", "/desktop/handoff"), 0u);
}

TEST_F(Panel, NavigateBackReloadAndOpenOutside) {
  ASSERT_TRUE(show().ok);
  ASSERT_TRUE(reached("/dashboard"));
  auto bad = pumped("platform_view_navigate", {{"path", "//evil.example/x"}});
  EXPECT_EQ(bad.value["message"], "invalid name: the page must be an absolute path on Orvendale");
  ASSERT_TRUE(loaded("/dashboard"));
  ASSERT_TRUE(pumped("platform_view_navigate", {{"path", "/admin/users?tab=2"}}).ok);
  ASSERT_TRUE(loaded("/admin/users?tab=2"));
  ASSERT_TRUE(pumped("platform_view_open_external").ok);
  ASSERT_TRUE(pump_until([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], fake.url() + "/admin/users?tab=2");
  const std::size_t at_admin = reached("/admin/users?tab=2");
  ASSERT_TRUE(pumped("platform_view_back").ok);
  ASSERT_TRUE(reached("/dashboard", at_admin)) << "back one page";
  // A reload before the way back has finished loading would reload the page being left.
  ASSERT_TRUE(loaded("/dashboard"));
  const auto dashboards = fake.count("GET", "/dashboard");
  ASSERT_TRUE(pumped("platform_view_reload").ok);
  ASSERT_TRUE(pump_until([&] { return fake.count("GET", "/dashboard") > dashboards; })) << "reloaded from the service";
  {
    std::lock_guard lock(view()->view_mu);
    EXPECT_EQ(view()->remembered->path, "/dashboard");
  }
}

TEST_F(Panel, ClosingTheWindowByHandAndSigningOut) {
  ASSERT_TRUE(show().ok);
  ASSERT_TRUE(reached("/dashboard"));
  const auto first = panel_id();
  // The user closes the window.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && std::string(title) == "Orvendale") gtk_widget_destroy(GTK_WIDGET(l->data));
  }
  g_list_free(all);
  ASSERT_TRUE(pump_until([&] { return panel_id() == 0; }));
  EXPECT_EQ(events.messages().back(), (tv::Json{{"type", "loading"}, {"loading", false}}));
  EXPECT_EQ(signed_out_events(), 0u);
  // The next show makes a new window, two ids further on.
  ASSERT_TRUE(show().ok);
  EXPECT_EQ(panel_id(), first + 2);
  EXPECT_EQ(panel_windows(), (std::vector<std::string>{"platform-window-" + std::to_string(first + 2)}));
  ASSERT_TRUE(reached("/dashboard"));
  // Signing out closes it: loading false, then signedOut.
  ASSERT_TRUE(pumped("account_logout").ok);
  ASSERT_TRUE(pump_until([&] { return panel_windows().empty(); }));
  auto msgs = events.messages();
  EXPECT_EQ(msgs[msgs.size() - 2], (tv::Json{{"type", "loading"}, {"loading", false}}));
  EXPECT_EQ(msgs.back(), (tv::Json{{"type", "signedOut"}}));
  auto after = show();
  EXPECT_EQ(after.value["kind"], "notSignedIn");
}

}  // namespace
