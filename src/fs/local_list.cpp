#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

// Fills in one entry read from the open folder `dir`; false when it vanished meanwhile.
bool describe(int dir, DirEntry& e) {
  // Looked up by name in the open folder: no walk along the whole path for every entry.
  struct stat st {};
  if (::fstatat(dir, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  e.hidden = name_is_hidden(e.name);
  e.kind = kind_of(st.st_mode);
  if (e.kind == EntryKind::Symlink) {
    e.link_target = read_link(e.path);
    struct stat target {};
    if (::stat(e.path.c_str(), &target) == 0) {
      e.target_kind = S_ISDIR(target.st_mode) ? EntryKind::Directory
                      : S_ISREG(target.st_mode) ? EntryKind::File
                                                : EntryKind::Other;
    }
  }
  e.size = e.kind == EntryKind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
  e.modified = modified_ms(st.st_mtim);
  e.readonly = (st.st_mode & 0222) == 0;
  e.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return true;
}

// Looking entries up is most of the time a large folder takes to list; past this many entries
// a few threads share it.
constexpr std::size_t kEntriesPerThread = 8192;
constexpr std::size_t kMaxThreads = 4;

void describe_all(int dir, std::vector<DirEntry>& entries) {
  std::vector<char> found(entries.size(), 0);
  auto slice = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) found[i] = describe(dir, entries[i]) ? 1 : 0;
  };
  const std::size_t threads = std::min(kMaxThreads, std::max<std::size_t>(1, entries.size() / kEntriesPerThread));
  const std::size_t per = (entries.size() + threads - 1) / threads;
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      const std::size_t begin = std::min(entries.size(), t * per), end = std::min(entries.size(), (t + 1) * per);
      try {
        helpers.emplace_back(slice, begin, end);
      } catch (const std::system_error&) {
        slice(begin, end);  // no thread to spare: this one does it
      }
    }
    slice(0, std::min(entries.size(), per));
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (found[i] && kept != i) entries[kept] = std::move(entries[i]);
    if (found[i]) ++kept;
  }
  entries.resize(kept);
}

}  // namespace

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
    DirEntry e;
    e.path = base + "/" + name;
    e.name = std::move(name);
    out.entries.push_back(std::move(e));
  }
  describe_all(::dirfd(d), out.entries);
  ::closedir(d);
  listing_sort(out.entries);
  out.path = folder.native();
  if (folder.native() != "/") out.parent = folder.parent_path().native();
  return out;
}

}  // namespace tv
