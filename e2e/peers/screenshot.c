/* A picture of the whole X display as PNG, for looking at a flow's window (E2E_SHOTS): the
 * program's view paints on the CPU, and WebKitWebDriver's own screenshot does not answer for such
 * a view. */
#include <gtk/gtk.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: tv-e2e-screenshot FILE.png\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GdkWindow *root = gdk_get_default_root_window();
  GdkPixbuf *picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError *err = NULL;
  if (!picture || !gdk_pixbuf_save(picture, argv[1], "png", &err, NULL)) {
    g_printerr("tv-e2e-screenshot: %s\n", err ? err->message : "the display could not be read");
    return 1;
  }
  g_object_unref(picture);
  return 0;
}
