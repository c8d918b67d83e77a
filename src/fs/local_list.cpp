#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "fs/local_ops.hpp"
#include "fs/local_paths.hpp"

namespace tv {

namespace {

EntryKind kind_of(mode_t m) {
  if (S_ISDIR(m)) return EntryKind::Directory;
  if (S_ISREG(m)) return EntryKind::File;
  if (S_ISLNK(m)) return EntryKind::Symlink;
  return EntryKind::Other;
}

std::optional<std::string> read_link(const std::string& p) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::optional<std::int64_t> modified_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto secs = static_cast<std::int64_t>(t.tv_sec);
  const std::int64_t extra = t.tv_nsec / 1000000;
  if (secs > (kMax - extra) / 1000) return std::nullopt;
  return secs * 1000 + extra;
}

Result<DirListing> local_list(std::string_view path) {
  TV_TRY(auto folder, local_dir_check(path));
  DIR* d = ::opendir(folder.c_str());
  if (!d) return AppError::io(folder, errno);
  const std::string base = folder.native() == "/" ? std::string() : folder.native();
  DirListing out;
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(d);
    // A failure while reading ends the listing with what was read so far.
    if (!de) break;
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    std::string p = base + "/" + name;
    // Looked up by name in the open folder: no walk along the whole path for every entry.
    struct stat st {};
    if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry e;
    e.hidden = name_is_hidden(name);
    e.kind = kind_of(st.st_mode);
    if (e.kind == EntryKind::Symlink) {
      e.link_target = read_link(p);
      struct stat target {};
      if (::stat(p.c_str(), &target) == 0) {
        e.target_kind = S_ISDIR(target.st_mode) ? EntryKind::Directory
                        : S_ISREG(target.st_mode) ? EntryKind::File
                                                  : EntryKind::Other;
      }
    }
    e.size = e.kind == EntryKind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.modified = modified_ms(st.st_mtim);
    e.name = std::move(name);
    e.path = std::move(p);
    e.readonly = (st.st_mode & 0222) == 0;
    e.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.entries.push_back(std::move(e));
  }
  ::closedir(d);
  listing_sort(out.entries);
  out.path = folder.native();
  if (folder.native() != "/") out.parent = folder.parent_path().native();
  return out;
}

}  // namespace tv
