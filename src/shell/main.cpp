// The process entry: the GTK window around the back end.
#include <gtk/gtk.h>
#include <sodium.h>

#include <cstdio>
#include <memory>

#include "app/app.hpp"

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "Tessivar failed to start: the crypto library could not be initialised\n");
    return 1;
  }
  GError* err = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &err)) {
    std::fprintf(stderr, "Tessivar failed to start: %s\n", err ? err->message : "no usable display");
    if (err) g_error_free(err);
    return 1;
  }
  auto app = std::make_shared<tv::App>();
  app->post_main = [](std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
      auto* f = static_cast<std::function<void()>*>(p);
      (*f)();
      delete f;
      return G_SOURCE_REMOVE;
    }, boxed);
  };
  tv::app_register_states(*app);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tessivar");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GdkGeometry geo{};
  geo.min_width = 960;
  geo.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  tv::app_setup(*app);
  gtk_main();
  return 0;
}
