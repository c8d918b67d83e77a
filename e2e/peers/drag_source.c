// A desktop program's drag of files for the end-to-end flows: a small window at the top left of
// the screen whose button drags the paths given as arguments as a URI list, the way a file
// manager does. Prints "ready" once it is shown and exits after the drag ends.
#include <gtk/gtk.h>
#include <stdio.h>

static char** paths;

static void on_get(GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* data, guint info, guint time, gpointer user) {
  (void)w, (void)ctx, (void)info, (void)time, (void)user;
  GPtrArray* uris = g_ptr_array_new_with_free_func(g_free);
  for (char** p = paths; *p; ++p) g_ptr_array_add(uris, g_filename_to_uri(*p, NULL, NULL));
  g_ptr_array_add(uris, NULL);
  gtk_selection_data_set_uris(data, (gchar**)uris->pdata);
  g_ptr_array_free(uris, TRUE);
}

static void on_end(GtkWidget* w, GdkDragContext* ctx, gpointer user) {
  (void)w, (void)ctx, (void)user;
  printf("ended\n");
  fflush(stdout);
  gtk_main_quit();
}

static gboolean on_shown(gpointer user) {
  (void)user;
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  paths = argv + 1;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 100);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* button = gtk_button_new_with_label("drag me");
  gtk_container_add(GTK_CONTAINER(win), button);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(button, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  g_timeout_add(300, on_shown, NULL);
  gtk_main();
  return 0;
}
