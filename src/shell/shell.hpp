#pragma once
// The GTK/WebKit window around the back end: window "main", its web view, our own scheme that
// serves the embedded page, the bridge that carries command calls and channels, and the
// automation hook for WebDriver.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/channel.hpp"
#include "app/dispatcher.hpp"
#include "app/json.hpp"

namespace tv::shell {

struct Options {
  bool automation = false;
  // Automation only: the page is told it runs on Windows (its user agent) and Windows
  // Terminal's base folder is this folder, so its page can be driven on Linux.
  bool pretend_windows = false;
};

// The process entry's one call: builds the application, runs the event loop until window
// "main" is gone and answers the exit status.
int run(int argc, char** argv);

// Carries calls from the page to the dispatcher and channel messages back. Lives on the GTK
// thread; channel producers on other threads only queue and wake it.
class Bridge {
 public:
  Bridge(App& app, WebKitWebView* view, WebKitUserContentManager* ucm);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // A new document was committed or the web process went away: every channel of the old load
  // closes, so its senders see "send failed".
  void page_load_changed();
  // Pushes a window event to the page.
  void emit_event(const char* name, const Json& payload);
  // The page's request for the next messages of a channel it pulls (our scheme's path
  // "/__channel/<id>"): answered once some are there, with all of them that fit the channel's
  // window, and with an empty body once the channel has ended.
  void pull(WebKitURISchemeRequest* request, std::string_view id);
  // Under WebDriver only: answers the probe call "__automation_echo" that streams numbered
  // messages on a channel, so tests see the real channel road without a streaming subsystem.
  void enable_automation_probe() { automation_probe_ = true; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);
  Json window_query(const Json& args, bool& ok) const;
  void automation_echo(CommandCall call);
  ChannelPtr open_channel(const Json& value, std::string& reason);
  // "__channel_ack": the page has consumed messages of a channel it acknowledges itself, or
  // (with `close`) has dropped that channel.
  Json channel_ack(const Json& args, bool& ok);
  void flush();
  void sweep();
  void answer_pull(std::uint64_t id, const std::vector<ChannelMessage>& msgs);

  App& app_;
  WebKitWebView* view_;
  WebKitUserContentManager* ucm_;
  gulong handler_id_ = 0;
  bool automation_probe_ = false;
  std::uint64_t load_ = 0;  // counts page loads; channels belong to one
  std::map<std::uint64_t, ChannelPtr> channels_;
  // Channels whose deliveries the page confirms itself, once its handler has really taken
  // them (a terminal's emulator parses its bytes later than they arrive).
  std::set<std::uint64_t> page_acknowledged_;
  // Channels whose messages the page fetches as bytes from our scheme instead of receiving them
  // in scripts (a terminal's output: no text to decode, no script to compile), and the one
  // request of each that waits for messages.
  std::set<std::uint64_t> pulled_;
  std::map<std::uint64_t, WebKitURISchemeRequest*> pulls_;
  std::shared_ptr<std::atomic<bool>> flush_pending_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A window with a web view of its own (the service panel), built on the window's thread.
Result<std::shared_ptr<WebWindow>> open_gtk_web_window(WebWindowOptions options);

// Window "main" and its web view.
class MainWindow : public WindowHost {
 public:
  MainWindow(App& app, const Options& options);
  ~MainWindow() override;

  void on_main_destroyed(std::function<void()> fn) override;
  Result<std::shared_ptr<WebWindow>> open_web_window(WebWindowOptions options) override {
    return open_gtk_web_window(std::move(options));
  }
  void load_page();
  GtkWidget* window() const { return window_; }

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self);
  void setup_context();
  void setup_view();
  void setup_drops();

  App& app_;
  Options options_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::function<void()>> destroyed_;
  int last_width_ = -1, last_height_ = -1;
  gint64 last_crash_us_ = 0;
  int crash_reloads_ = 0;
  bool reload_allowed_ = false;  // set only for the shell's own reload after a crash
  bool dropping_ = false;
  bool drag_inside_ = false;
  Json drop_at_;
};

// Answers a request on our scheme with `body` (200, never cached), of `content_type`, under the
// page policy `csp` where one is given.
void answer_scheme_request(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                           const char* csp = nullptr);

// True for a URI the main view may show: our own origin (and the development server in
// development builds).
bool allowed_page_uri(const char* uri);

}  // namespace tv::shell
