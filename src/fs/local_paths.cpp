#include "fs/local_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "app/text.hpp"
#include "fs/fd.hpp"
#include "fs/names.hpp"

namespace tv {

namespace {

Result<std::filesystem::path> canonical(const std::string& p, const std::filesystem::path& carried) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return AppError::io(carried, errno);
  std::filesystem::path out(r);
  std::free(r);
  return out;
}

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Empties the folder open as `dir`; returns 0 or the errno of the first failure.
int remove_contents(int dir) {
  std::vector<std::string> names;
  {
    const int dup = ::dup(dir);
    if (dup < 0) return errno;
    DIR* d = ::fdopendir(dup);
    if (!d) {
      const int e = errno;
      ::close(dup);
      return e;
    }
    ::rewinddir(d);
    errno = 0;
    while (dirent* de = ::readdir(d)) {
      const std::string n = de->d_name;
      if (n != "." && n != "..") names.push_back(n);
      errno = 0;
    }
    const int e = errno;
    ::closedir(d);
    if (e) return e;
  }
  for (const auto& n : names) {
    struct stat st {};
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (S_ISDIR(st.st_mode)) {
      Fd child(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) return errno;
      if (const int e = remove_contents(child.get())) return e;
      if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0) return errno;
    } else if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) {
      return errno;
    }
  }
  return 0;
}

// The real name in `folder` that a listing showed as `shown`: one match gives its bytes; none,
// or a folder that cannot be read, leaves the shown name (the lookup that follows then reports
// what is missing); several are refused.
Result<std::string> shown_name_resolve(const std::string& folder, std::string_view shown, std::string_view shown_path) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::string(shown);
  std::string found;
  std::size_t matches = 0;
  while (dirent* de = ::readdir(d)) {
    const std::string_view n = de->d_name;
    if (n == "." || n == ".." || !name_shown_as(n, shown)) continue;
    if (++matches == 1) found = n;
  }
  ::closedir(d);
  if (matches > 1) return shown_name_ambiguous(shown_path, matches);
  return matches == 1 ? found : std::string(shown);
}

// The path with each component that a listing may have shown in place of a name that is not
// UTF-8 replaced by that name; everything else, separators included, stays as sent.
Result<std::string> shown_path_resolve(std::string_view text) {
  if (!name_may_be_replaced(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '/') {
      out += '/';
      ++at;
      continue;
    }
    const auto slash = text.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    const std::string_view comp = text.substr(at, end - at);
    if (name_may_be_replaced(comp)) {
      TV_TRY(auto real, shown_name_resolve(out, comp, text.substr(0, end)));
      out += real;
    } else {
      out += comp;
    }
    at = end;
  }
  return out;
}

}  // namespace

std::string path_into_string(const std::filesystem::path& p) { return path_text(p); }

std::optional<PathSplit> path_split_last(std::string_view p) {
  std::string s(p);
  // Trailing separators and "." components do not name anything.
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) {
      s.resize(s.size() - 1);
      continue;
    }
    break;
  }
  if (s.empty() || s == "/" || s == ".") return std::nullopt;
  const auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  if (slash == std::string::npos) return PathSplit{std::string(), name};
  std::size_t end = slash;
  while (end > 0 && s[end - 1] == '/') --end;
  // Only separators before the name: the folder is the root.
  return PathSplit{end == 0 ? std::string(1, '/') : s.substr(0, end), name};
}

Result<std::filesystem::path> local_path_check(std::string_view text) {
  if (text.empty() || text.front() != '/') return AppError::invalid_path(to_valid_utf8(text));
  TV_TRY(auto real, shown_path_resolve(text));
  return std::filesystem::path(std::move(real));
}

Result<std::filesystem::path> local_dir_check(std::string_view text) {
  TV_TRY(auto p, local_path_check(text));
  TV_TRY(auto canon, canonical(p.native(), p));
  struct stat st {};
  if (::stat(canon.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return AppError::not_a_directory(canon);
  return canon;
}

Result<std::filesystem::path> local_path_resolve(std::string_view text) {
  TV_TRY(auto p, local_path_check(text));
  auto split = path_split_last(p.native());
  if (!split) return p;
  TV_TRY(auto folder, canonical(split->parent, std::filesystem::path(split->parent)));
  std::filesystem::path joined(join(folder.native(), split->name));
  struct stat st {};
  if (::lstat(joined.c_str(), &st) != 0) return AppError::io(joined, errno);
  return joined;
}

Status local_remove_recursive(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return AppError::io(p, errno);
  auto split = path_split_last(p.native());
  if (!split) {
    // "/" or a path ending in "..": nothing we can name through its folder.
    return AppError::io(p, EBUSY);
  }
  Fd parent(::open(split->parent.empty() ? "." : split->parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return AppError::io(p, errno);
  const char* name = split->name.c_str();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent.get(), name, 0) != 0) return AppError::io(p, errno);
    return {};
  }
  {
    Fd dir(::openat(parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return AppError::io(p, errno);
    // The folder we opened must still be the item that was examined.
    struct stat now {};
    if (::fstat(dir.get(), &now) != 0) return AppError::io(p, errno);
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return AppError::io(p, ESTALE);
    if (const int e = remove_contents(dir.get())) return AppError::io(p, e);
  }
  if (::unlinkat(parent.get(), name, AT_REMOVEDIR) != 0) return AppError::io(p, errno);
  return {};
}

}  // namespace tv
