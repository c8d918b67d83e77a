#include "fs/local_ops.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/text.hpp"
#include "fs/local_paths.hpp"
#include "fs/names.hpp"

namespace tv {

namespace {

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The items that trash and delete take, all resolved before anything is touched. A path that
// ends in no plain name ("/", "dir/sub/..") names no item through its folder: the trash would
// take the folder the ".." leads to, so both refuse it alike.
Result<std::vector<std::filesystem::path>> resolve_items(const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    TV_TRY(auto r, local_path_resolve(p));
    if (!path_split_last(r.native())) return AppError::invalid_path(path_into_string(r));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

Result<std::string> local_create_dir(std::string_view parent, std::string_view name) {
  TV_TRY(auto folder, local_dir_check(parent));
  TV_CHECK(file_name_validate(name));
  const std::filesystem::path target(join(folder.native(), name));
  if (::mkdir(target.c_str(), 0777) != 0) return AppError::io(target, errno);
  return path_into_string(target);
}

Result<std::string> local_rename(std::string_view path, std::string_view new_name) {
  TV_TRY(auto src, local_path_resolve(path));
  TV_CHECK(file_name_validate(new_name));
  auto split = path_split_last(src.native());
  if (!split) {
    if (src.native() == "/" || !src.has_parent_path() || src.parent_path() == src) {
      return AppError::invalid_path(path_into_string(src));
    }
    // A path ending in "..": the rename call below reports what the system makes of it.
    split = PathSplit{src.parent_path().native(), src.filename().native()};
  }
  const std::filesystem::path dst(join(split->parent, new_name));
  if (split->name == new_name) return path_into_string(dst);

  struct stat ds {};
  if (::lstat(dst.c_str(), &ds) == 0) {
    // Only the same item under another letter case (a case-insensitive file system) may be
    // renamed onto an existing name; anything else would be replaced.
    struct stat ss {};
    const bool same_item = ::lstat(src.c_str(), &ss) == 0 && ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino;
    if (!same_item || to_lower_unicode(split->name) != to_lower_unicode(new_name)) {
      return AppError::already_exists(dst);
    }
    if (::rename(src.c_str(), dst.c_str()) != 0) return AppError::io(src, errno);
    return path_into_string(dst);
  }
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    // Created between the check and the rename: still never replaced.
    if (e == EEXIST) return AppError::already_exists(dst);
    return AppError::io(src, e);
  }
  return path_into_string(dst);
}

Status local_delete_permanently(const std::vector<std::string>& paths) {
  TV_TRY(auto resolved, resolve_items(paths));
  for (const auto& p : resolved) TV_CHECK(local_remove_recursive(p));
  return {};
}

Status local_trash(const std::vector<std::string>& paths) {
  TV_TRY(auto resolved, resolve_items(paths));
  for (const auto& p : resolved) {
    GFile* file = g_file_new_for_path(p.c_str());
    GError* err = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &err);
    g_object_unref(file);
    if (!ok) {
      std::string msg = err ? to_valid_utf8(err->message) : "the item could not be moved to the trash";
      if (err) g_error_free(err);
      return AppError::other("trash: " + msg);
    }
  }
  return {};
}

}  // namespace tv
