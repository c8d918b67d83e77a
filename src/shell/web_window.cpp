// Windows with a web view of their own (the service panel): a fresh ephemeral web context each,
// with no message handler and no app scheme, so nothing shown there can reach the dispatcher
// or the program's own pages; every navigation goes through the back end's filter.
#include <condition_variable>
#include <mutex>

#include "shell/shell.hpp"

namespace tv::shell {
namespace {

// Owning the default main context is the test for being on the window's thread: gtk_main holds it
// while the loop runs, so handlers called from the loop answer true here.
bool on_window_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// Runs `fn` on the window's thread and waits for it (inline when already there).
template <class T>
T on_main(std::function<T()> fn, T timeout_value) {
  // Queuing from the window's thread and then waiting would block the very loop that has to run
  // the call, so it runs inline.
  if (on_window_thread()) return fn();
  // Shared by the waiting thread and the queued callback. Either may finish first, so neither can
  // keep it on its own stack. The result is optional so that "not run yet" differs from any value
  // T can hold.
  struct Call {
    std::function<T()> fn;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> result;
  };
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  // GLib carries just a raw pointer, so a heap-held shared_ptr gives the queued callback its own
  // reference; the destroy notify deletes it once the source is gone.
  auto* boxed = new std::shared_ptr<Call>(call);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto& c = *static_cast<std::shared_ptr<Call>*>(p);
        // Runs without the lock, which covers only the handover of the result; a slow call
        // therefore doesn't stop the waiter from timing out.
        T r = c->fn();
        std::lock_guard lock(c->mu);
        c->result.emplace(std::move(r));
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::shared_ptr<Call>*>(p); });
  std::unique_lock lock(call->mu);
  // The predicate covers a result stored before the wait began as well as spurious wake-ups. A
  // timeout cancels nothing: a call queued behind 25 seconds of other work gives the caller
  // timeout_value at 20 and still runs at 25.
  if (!call->cv.wait_for(lock, std::chrono::seconds(20), [&] { return call->result.has_value(); })) return timeout_value;
  return std::move(*call->result);
}

// The signal handlers get a raw pointer to this object, valid because self_ keeps it alive from
// build() until on_destroy(). The widget pointers are read and changed on the window's thread,
// which is why the public calls test them inside on_main and not before it.
class GtkWebWindow final : public WebWindow, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  explicit GtkWebWindow(WebWindowHandlers handlers) : handlers_(std::move(handlers)) {}
  ~GtkWebWindow() override = default;

  // On the window's thread.
  void build(const WebWindowOptions& options) {
    context_ = webkit_web_context_new_ephemeral();
    // Downloads are announced by the context, not the view, so on_destroy has to disconnect from
    // both.
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download), this);
    ucm_ = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, nullptr);
    // The context and content manager can be given only at construction. The new view has a
    // floating reference, which the window takes when the view is added to it, so view_ is never
    // unreferenced here.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm_,
                                         "settings", settings, nullptr));
    g_object_unref(settings);
    // Connected before the first load, so the opening address passes through the navigation
    // handler like any later one.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_close_request), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, options.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), options.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    GdkGeometry geo{};
    geo.min_width = options.min_width;
    geo.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geo, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // Needs a shared_ptr to own the object already, so build() can't be called from the
    // constructor.
    self_ = shared_from_this();  // the widgets hold the object until the window is gone
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, options.url.c_str());
  }

  // Success means the load was started, not that the page arrived. The captured self keeps the
  // object alive for a call that runs after its caller gave up.
  Status load(const std::string& url) override {
    auto self = shared_from_this();
    return on_main<Status>([self, url]() -> Status {
      if (!self->view_) return AppError::other("the window is closed");
      webkit_web_view_load_uri(self->view_, url.c_str());
      return {};
    }, AppError::other("the window did not answer"));
  }

  Status eval(const std::string& script) override {
    auto self = shared_from_this();
    return on_main<Status>([self, script]() -> Status {
      if (!self->view_) return AppError::other("the window is closed");
      // Length -1 means the script ends at its first NUL. With no callback given, a script that
      // throws still yields success.
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      return {};
    }, AppError::other("the window did not answer"));
  }

  Status reload() override {
    auto self = shared_from_this();
    return on_main<Status>([self]() -> Status {
      if (!self->view_) return AppError::other("the window is closed");
      webkit_web_view_reload(self->view_);
      return {};
    }, AppError::other("the window did not answer"));
  }

  Result<std::string> uri() override {
    auto self = shared_from_this();
    return on_main<Result<std::string>>([self]() -> Result<std::string> {
      if (!self->view_) return AppError::other("the window is closed");
      const char* u = webkit_web_view_get_uri(self->view_);
      // WebKit has no address before the first load, which becomes an empty string. The text
      // belongs to the view, so it is copied before leaving the window's thread.
      return std::string(u ? u : "");
    }, AppError::other("the window did not answer"));
  }

  void present() override {
    auto self = shared_from_this();
    (void)on_main<bool>([self] {
      if (self->window_) gtk_window_present(GTK_WINDOW(self->window_));
      return true;
    }, false);
  }

  void clear_data() override {
    auto self = shared_from_this();
    (void)on_main<bool>([self] {
      if (!self->context_) return false;
      WebKitWebsiteDataManager* m = webkit_web_context_get_website_data_manager(self->context_);
      // A time span of 0 covers data of any age. The clearing is asynchronous, so clear_data() can
      // return before it has finished.
      webkit_website_data_manager_clear(m, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
      return true;
    }, false);
  }

  void close() override {
    auto self = shared_from_this();
    (void)on_main<bool>([self] {
      // Destroying the window runs on_destroy before this returns, which nulls window_; a second
      // close() then does nothing.
      if (self->window_) gtk_widget_destroy(self->window_);
      return true;
    }, false);
  }

 private:
  // A missing request or address becomes an empty string, so the handlers never receive null.
  static std::string request_uri(WebKitURIRequest* req) {
    const char* u = req ? webkit_uri_request_get_uri(req) : nullptr;
    return u ? u : "";
  }

  // TRUE tells WebKit the decision was made here; FALSE leaves it to the default handling.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
    auto* w = static_cast<GtkWebWindow*>(p);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = request_uri(webkit_navigation_action_get_request(a));
        // Without a navigation handler every navigation is refused.
        if (w->handlers_.navigation && w->handlers_.navigation(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = request_uri(webkit_navigation_action_get_request(a));
        // The request is turned down first whatever the handler does; the handler only learns the
        // address.
        webkit_policy_decision_ignore(decision);
        if (w->handlers_.new_window) w->handlers_.new_window(uri);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // A type the view can't show, such as a zip archive, would otherwise have nowhere to go;
        // its address is passed on instead.
        if (!webkit_response_policy_decision_is_mime_type_supported(d)) {
          const std::string uri = request_uri(webkit_response_policy_decision_get_request(d));
          webkit_policy_decision_ignore(decision);  // never a download in the panel
          if (w->handlers_.download) w->handlers_.download(uri);
          return TRUE;
        }
        return FALSE;
      }
    }
    return FALSE;
  }

  // Null tells WebKit that no view will be supplied, so a page's attempt to open a window fails.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
    webkit_permission_request_deny(r);
    return TRUE;
  }

  // Catches downloads that start without passing the response check above. They are cancelled and
  // only their address is reported.
  static void on_download(WebKitWebContext*, WebKitDownload* d, gpointer p) {
    auto* w = static_cast<GtkWebWindow*>(p);
    const std::string uri = request_uri(webkit_download_get_request(d));
    webkit_download_cancel(d);
    if (w->handlers_.download) w->handlers_.download(uri);
  }

  static void on_load_changed(WebKitWebView* v, WebKitLoadEvent ev, gpointer p) {
    auto* w = static_cast<GtkWebWindow*>(p);
    // The handler hears of two stages: false at the start, true at the end. WebKit also sends the
    // finished event after a failed load, so true doesn't mean success.
    if (ev != WEBKIT_LOAD_STARTED && ev != WEBKIT_LOAD_FINISHED) return;
    const char* u = webkit_web_view_get_uri(v);
    if (w->handlers_.load) w->handlers_.load(u ? u : "", ev == WEBKIT_LOAD_FINISHED);
  }

  static void on_title(WebKitWebView* v, GParamSpec*, gpointer p) {
    auto* w = static_cast<GtkWebWindow*>(p);
    const char* t = webkit_web_view_get_title(v);
    if (w->handlers_.title) w->handlers_.title(t ? t : "");
  }

  static void on_close_request(WebKitWebView*, gpointer p) {
    auto* w = static_cast<GtkWebWindow*>(p);
    if (w->window_) gtk_widget_destroy(w->window_);
  }

  // The single end of the window, whether reached through close(), the page or the user. Connected
  // handlers run before GTK destroys the child widgets, so view_ is still usable for
  // disconnecting.
  static void on_destroy(GtkWidget*, gpointer p) {
    auto* w = static_cast<GtkWebWindow*>(p);
    // Another reference could keep the view or context alive past this point; disconnecting stops
    // their signals from reaching a freed object.
    if (w->view_) g_signal_handlers_disconnect_by_data(w->view_, w);
    if (w->context_) g_signal_handlers_disconnect_by_data(w->context_, w);
    // From here on, calls from remaining handle holders find null and answer that the window is
    // closed.
    w->window_ = nullptr;
    w->view_ = nullptr;
    if (w->ucm_) g_object_unref(w->ucm_);
    w->ucm_ = nullptr;
    if (w->context_) g_object_unref(w->context_);
    w->context_ = nullptr;
    auto destroyed = w->handlers_.destroyed;
    // The object lives on for whoever still holds the handle; the widgets let go of it here.
    std::shared_ptr<GtkWebWindow> keep = std::move(w->self_);
    // Called last, so a handler that calls back into this object finds it already closed; the
    // local reference keeps the object valid until the call returns.
    if (destroyed) destroyed();
  }

  WebWindowHandlers handlers_;
  // The context and content manager are owned references, released in on_destroy; the view and
  // window are borrowed from GTK.
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  // A deliberate reference to itself: set in build(), dropped in on_destroy().
  std::shared_ptr<GtkWebWindow> self_;
};

}  // namespace

Result<std::shared_ptr<WebWindow>> open_gtk_web_window(WebWindowOptions options) {
  // Held by shared_ptr because the queued closure may outlive this call after a timeout.
  auto opts = std::make_shared<WebWindowOptions>(std::move(options));
  return on_main<Result<std::shared_ptr<WebWindow>>>(
      [opts]() -> Result<std::shared_ptr<WebWindow>> {
        if (!gdk_display_get_default()) return AppError::other("no display");
        auto w = std::make_shared<GtkWebWindow>(opts->handlers);
        w->build(*opts);
        return std::shared_ptr<WebWindow>(w);
      },
      AppError::other("the window did not answer"));
}

}  // namespace tv::shell
