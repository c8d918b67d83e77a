// Window "main": the GTK window, its web view, our scheme and the policies of the view.
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/build_info.hpp"
#include "app/context.hpp"
#include "shell/answer_stream.hpp"
#include "shell/shell.hpp"

namespace tv::shell {

void answer_scheme_request(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                           const char* csp) {
  const gsize size = body.size();
  GInputStream* stream = answer_stream_new(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

namespace {

#ifdef TESSIVAR_DEV_SERVER
constexpr const char* kDevServer = "http://localhost:1420";
#endif

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_origin_uri(uri)) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such origin: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse res = serve_asset(embedded_assets(), path ? path : "");
  if (!res.ok) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, res.error.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  answer_scheme_request(request, std::move(res.body), res.content_type.c_str(), res.csp.c_str());
}

}  // namespace

gboolean MainWindow::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // A reload would drop every terminal tab and pane while their sessions stay open in the
      // back end: the page is reloaded only by the shell itself, to recover from a crashed web
      // process.
      if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
        auto* w = static_cast<MainWindow*>(self);
        if (!w->reload_allowed_) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        w->reload_allowed_ = false;
      }
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      // Frames inside our page may be blank or srcdoc documents, which take the page's origin
      // and policy; anything else (other origins, data:, file: from a drop) is refused.
      if (uri && (allowed_page_uri(uri) || std::strcmp(uri, "about:blank") == 0 ||
                  std::strcmp(uri, "about:srcdoc") == 0)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(d)) {
        webkit_policy_decision_ignore(decision);  // never a download
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

namespace {

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

#ifdef TESSIVAR_AUTOMATION
// For the start-up benchmark (test builds only): with TESSIVAR_REPORT_FIRST_PAINT set, the time
// of the page's first paint, of its navigation start and of its script having run (epoch
// milliseconds) is written once to standard error.
void report_first_paint(WebKitWebView* view) {
  static bool done = false;
  if (done || !g_getenv("TESSIVAR_REPORT_FIRST_PAINT")) return;
  done = true;
  static const char* body =
      "return await new Promise((resolve) => { const look = () => {"
      " const p = performance.getEntriesByType('paint');"
      " const e = p.find((x) => x.name === 'first-contentful-paint') || p[0];"
      " if (!e) { setTimeout(look, 5); return; }"
      " const n = performance.getEntriesByType('navigation')[0];"
      " const o = performance.timeOrigin, at = (x) => (o + x).toFixed(1);"
      " const marks = performance.getEntriesByType('mark').map((m) => `${m.name}=${at(m.startTime)}`);"
      " resolve(`${at(e.startTime)} navigation ${at(0)} loaded ${at(n ? n.domContentLoadedEventStart : 0)} marks ${marks.join(' ')}`);"
      " }; look(); });";
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v && jsc_value_is_string(v)) {
          gchar* text = jsc_value_to_string(v);
          std::fprintf(stderr, "tessivar: first paint at %s\n", text);
          g_free(text);
        }
        if (v) g_object_unref(v);
        if (err) g_error_free(err);
      },
      nullptr);
}
#endif

// The window icon: the interface's logo at 32 x 32, when the built page has one. Decoding the
// large logo takes tens of milliseconds, so it happens on a worker thread while the page starts,
// and the icon follows shortly after the window appears.
void set_icon_from_logo(GtkWindow* window) {
  GTask* task = g_task_new(window, nullptr, [](GObject* src, GAsyncResult* res, gpointer) {
    auto* icon = static_cast<GdkPixbuf*>(g_task_propagate_pointer(G_TASK(res), nullptr));
    if (!icon) return;
    gtk_window_set_icon(GTK_WINDOW(src), icon);
    g_object_unref(icon);
  }, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer, GCancellable*) {
    AssetResponse logo = serve_asset(embedded_assets(), "/logo.png");
    GdkPixbuf* icon = nullptr;
    if (logo.ok && logo.key == "/logo.png") {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      gdk_pixbuf_loader_set_size(loader, 32, 32);
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo.body.data()), logo.body.size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) icon = GDK_PIXBUF(g_object_ref(p));
      } else {
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    g_task_return_pointer(t, icon, icon ? g_object_unref : nullptr);
  });
  g_object_unref(task);
}

// The work area of the monitor the window is centred on: the primary one, else the first, as GTK
// picks it for a centred window. Zero when no monitor is known.
GdkRectangle centre_work_area() {
  GdkRectangle area{};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

bool allowed_page_uri(const char* uri) {
  if (is_app_origin_uri(uri)) return true;
#ifdef TESSIVAR_DEV_SERVER
  const std::size_t n = std::strlen(kDevServer);
  if (std::strncmp(uri, kDevServer, n) == 0 && (uri[n] == '/' || uri[n] == '\0')) return true;
#endif
  return false;
}

MainWindow::MainWindow(App& app, const Options& options) : app_(app), options_(options) {
  setup_context();
  setup_view();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const GdkRectangle area = centre_work_area();
  gtk_window_set_title(GTK_WINDOW(window_), kMainWindow.title);
  // A screen smaller than the configured size gets a window that fits it, minimum included, so
  // that nothing of the page (the header's Settings menu at the right end) starts off screen.
  const WindowFit fit = fit_window(kMainWindow, area.width, area.height);
  gtk_window_set_default_size(GTK_WINDOW(window_), fit.width, fit.height);
  GdkGeometry geo{};
  geo.min_width = fit.min_width;
  geo.min_height = fit.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  set_icon_from_logo(GTK_WINDOW(window_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  g_signal_connect(view_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     if (a->width == w->last_width_ && a->height == w->last_height_) return;
                     w->last_width_ = a->width;
                     w->last_height_ = a->height;
                     w->bridge_->emit_event("resize", {{"width", a->width}, {"height", a->height}});
                   }),
                   this);
  setup_drops();
  gtk_widget_show_all(window_);
}

MainWindow::~MainWindow() = default;

void MainWindow::setup_context() {
  // A persistent context of the main view alone: the page's local storage lives in the folder
  // WebKit picks for this program; the service panel gets contexts of its own.
  context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      context_, kAppScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static constexpr std::string_view kPull = "/__channel/";
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto* w = static_cast<MainWindow*>(self);
        if (uri && is_app_origin_uri(uri) && path && std::string_view(path).starts_with(kPull) && w->bridge_) {
          w->bridge_->pull(request, std::string_view(path).substr(kPull.size()));
          return;
        }
        serve_request(request, nullptr);
      },
      this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
  g_signal_connect(context_, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) { webkit_download_cancel(d); }),
                   nullptr);
#ifdef TESSIVAR_AUTOMATION
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, kProductName);
                       webkit_application_info_set_version(info, 0, 2, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver's sessions use the one main view; it opens no window of its own.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer w) -> WebKitWebView* {
                                          return static_cast<MainWindow*>(w)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }
#endif
}

void MainWindow::setup_view() {
  ucm_ = webkit_user_content_manager_new();
  // The page is flat 2D (text, lists, a DOM terminal) and CPU painting keeps up with it, while
  // GPU compositing loads the GL driver into both processes and keeps layer buffers: about 95 MiB
  // more when idle where GL is software (virtual machines, remote X, Xvfb).
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-developer-extras", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm_,
                                       "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  if (options_.pretend_windows) {
    webkit_settings_set_user_agent(settings,
                                   "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)");
  }
  g_object_unref(settings);
  bridge_ = std::make_unique<Bridge>(app_, view_, ucm_);
  if (options_.automation) bridge_->enable_automation_probe();

  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  // The web view's own menu (Back, Forward, Stop, Reload) never opens: the page has its own
  // context menus where it wants one.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                  -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(deny_permission), nullptr);
  // A page that closes itself (also WebDriver's "close window") closes the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     gtk_widget_destroy(static_cast<MainWindow*>(self)->window_);
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer self) {
                     if (ev == WEBKIT_LOAD_COMMITTED) {
                       auto* w = static_cast<MainWindow*>(self);
                       w->reload_allowed_ = false;
                       w->bridge_->page_load_changed();
                     }
#ifdef TESSIVAR_AUTOMATION
                     if (ev == WEBKIT_LOAD_FINISHED) report_first_paint(v);
#else
                     (void)v;
#endif
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     w->bridge_->page_load_changed();
                     // Never leave a blank window behind, but do not loop on a page that
                     // brings its web process down at once every time.
                     const gint64 now = g_get_monotonic_time();
                     if (now - w->last_crash_us_ > 10 * G_USEC_PER_SEC) w->crash_reloads_ = 0;
                     w->last_crash_us_ = now;
                     if (++w->crash_reloads_ <= 3) {
                       w->reload_allowed_ = true;
                       webkit_web_view_reload(v);
                     }
                   }),
                   this);
}

namespace {

// A pointer position in the view as physical pixels.
Json drag_point(GtkWidget* widget, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  Json at = Json::object();
  at["x"] = x * scale;
  at["y"] = y * scale;
  return at;
}

}  // namespace

void MainWindow::setup_drops() {
  // Files dropped on the window reach the page as a "drop" event with their paths; the web
  // view never navigates to them.
  // Positions go to the page in physical pixels; the page divides by its device pixel ratio,
  // which also takes the page zoom into account.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint,
                                                    gpointer self) -> gboolean {
                     auto* w = static_cast<MainWindow*>(self);
                     if (gtk_drag_get_source_widget(ctx) != nullptr) return FALSE;  // the page's own drag
                     const Json at = drag_point(widget, x, y);
                     if (!w->drag_inside_) {
                       w->drag_inside_ = true;
                       w->bridge_->emit_event("dragEnter", at);
                     } else {
                       w->bridge_->emit_event("dragOver", at);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     if (w->drag_inside_ && !w->dropping_) w->bridge_->emit_event("dragLeave", Json::object());
                     w->drag_inside_ = false;
                   }),
                   this);
  // Files from outside (another program's drag carrying a URI list) are taken here: the drop
  // is not handed to the web view, the data is fetched and the paths go to the page. Drags that
  // start inside the page keep the web view's own drag and drop.
  g_signal_connect(view_, "drag-drop", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                                                   gpointer self) -> gboolean {
                     auto* w = static_cast<MainWindow*>(self);
                     if (gtk_drag_get_source_widget(ctx) != nullptr) return FALSE;
                     GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
                     bool has_uris = false;
                     for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
                       if (GDK_POINTER_TO_ATOM(t->data) == uri_list) has_uris = true;
                     }
                     if (!has_uris) return FALSE;
                     w->dropping_ = true;
                     w->drop_at_ = drag_point(widget, x, y);
                     gtk_drag_get_data(widget, ctx, uri_list, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     if (!w->dropping_) return;  // data for the web view's own drag handling
                     w->dropping_ = false;
                     w->drag_inside_ = false;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     Json paths = Json::array();
                     if (gchar** uris = gtk_selection_data_get_uris(data)) {
                       for (gchar** u = uris; *u; ++u) {
                         if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
                           paths.push_back(std::string(p));
                           g_free(p);
                         }
                       }
                       g_strfreev(uris);
                     }
                     gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
                     if (paths.empty()) {
                       w->bridge_->emit_event("dragLeave", Json::object());
                     } else {
                       Json drop = w->drop_at_;
                       drop["paths"] = paths;
                       w->bridge_->emit_event("drop", drop);
                     }
                   }),
                   this);
}

void MainWindow::load_page() {
#ifdef TESSIVAR_DEV_SERVER
  webkit_web_view_load_uri(view_, (std::string(kDevServer) + "/").c_str());
#else
  webkit_web_view_load_uri(view_, kAppStartUrl);
#endif
}

void MainWindow::on_main_destroyed(std::function<void()> fn) { destroyed_.push_back(std::move(fn)); }

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  for (auto& fn : w->destroyed_) fn();
  w->destroyed_.clear();
  gtk_main_quit();
}

}  // namespace tv::shell
