/*
 * Hands each path to GIO's trash call in turn and stops at the first failure.
 */
#include "app/trash.hpp"

#include <gio/gio.h>

namespace tv {

Status trash_paths(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) {
    GFile* file = g_file_new_for_path(p.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
      // The message is copied before the GError that owns it is freed.
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return AppError::other("trash: " + text);
    }
  }
  return {};
}

}  // namespace tv
