/* The start-up benchmark's reference: a GTK 3 window of the same size as the program's, holding
 * one WebKitGTK 4.1 web view that shows a page of one line of text. It reports its first paint
 * on standard error in the program's own words, so the bench reads both the same way. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char *first_paint_body =
    "return await new Promise((resolve) => { const look = () => {"
    " const p = performance.getEntriesByType('paint');"
    " const e = p.find((x) => x.name === 'first-contentful-paint') || p[0];"
    " if (!e) { setTimeout(look, 5); return; }"
    " const n = performance.getEntriesByType('navigation')[0];"
    " const o = performance.timeOrigin, at = (x) => (o + x).toFixed(1);"
    " resolve(`${at(e.startTime)} navigation ${at(0)} loaded ${at(n ? n.domContentLoadedEventStart : 0)}`);"
    " }; look(); });";

static void on_first_paint(GObject *src, GAsyncResult *res, gpointer data) {
  (void)data;
  GError *err = NULL;
  JSCValue *v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (v && jsc_value_is_string(v)) {
    char *text = jsc_value_to_string(v);
    fprintf(stderr, "tessivar: first paint at %s\n", text);
    g_free(text);
  }
  if (v) g_object_unref(v);
  if (err) g_error_free(err);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  static gboolean done = FALSE;
  if (event != WEBKIT_LOAD_FINISHED || done) return;
  done = TRUE;
  webkit_web_view_call_async_javascript_function(view, first_paint_body, -1, NULL, NULL, NULL, NULL, on_first_paint,
                                                 NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  /* The same cache model as the program's own context, so the two differ only by their page. */
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  /* With TESSIVAR_BLANK_CPU_PAINT set, painted on the CPU as the program's view is; by default
   * WebKitGTK's own choice. */
  if (g_getenv("TESSIVAR_BLANK_CPU_PAINT"))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Blank");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body><p>Blank</p></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  if (g_getenv("TESSIVAR_REPORT_FIRST_PAINT")) fprintf(stderr, "tessivar: main loop at %.1f\n", g_get_real_time() / 1000.0);
  gtk_main();
  g_object_unref(context);
  return 0;
}
