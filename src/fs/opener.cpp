/*
 * Hands a local item to the desktop by its URI, either to the default application or to the file
 * manager over the session bus. Both entry points resolve the path first, so a named item that
 * does not exist is reported before any application is asked. Helpers pass their failure text back
 * through an out parameter, and the entry point adds its own prefix.
 */
#include "fs/opener.hpp"

#include <gio/gio.h>

#include <string>

#include "app/text.hpp"
#include "fs/local_paths.hpp"

namespace tv {

namespace {

// How long the file manager may take to answer before the folder is opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

// Takes ownership of `err` and frees it, so the caller must not touch it afterwards. The fallback
// covers a missing error as well as one without a message.
std::string take_error(GError* err, const char* fallback) {
  std::string msg = err && err->message ? to_valid_utf8(err->message) : fallback;
  if (err) g_error_free(err);
  return msg;
}

// Launches the default application of a URI; the application's own argv comes from its
// desktop entry, no shell is involved.
bool launch_default(const std::string& uri, std::string& error) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return true;
  error = take_error(err, "no application is set to open this item");
  return false;
}

std::string uri_of(GFile* f) {
  char* u = g_file_get_uri(f);
  std::string out = u ? u : "";
  g_free(u);
  return out;
}

bool show_items(const std::string& uri, std::string& error) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    error = take_error(err, "no session bus");
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // The call takes over the floating variant, and building that variant ends `uris`, so neither is
  // released here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
      nullptr, &err);
  // The session connection is shared; this drops only our reference to it.
  g_object_unref(bus);
  if (!reply) {
    error = take_error(err, "the file manager did not answer");
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status local_open(std::string_view path) {
  TV_TRY(auto p, local_path_resolve(path));
  GFile* f = g_file_new_for_path(p.c_str());
  const std::string uri = uri_of(f);
  g_object_unref(f);
  std::string error;
  if (!launch_default(uri, error)) return AppError::other("open: " + error);
  return {};
}

Status local_reveal(std::string_view path) {
  TV_TRY(auto p, local_path_resolve(path));
  GFile* f = g_file_new_for_path(p.c_str());
  const std::string uri = uri_of(f);
  GFile* parent = g_file_get_parent(f);
  // The root has no parent, so its own URI is opened instead.
  const std::string folder_uri = parent ? uri_of(parent) : uri;
  if (parent) g_object_unref(parent);
  g_object_unref(f);
  std::string error;
  if (show_items(uri, error)) return {};
  // A failure here overwrites the text left by show_items, so only the last attempt is reported.
  if (!launch_default(folder_uri, error)) return AppError::other("reveal: " + error);
  return {};
}

}  // namespace tv
