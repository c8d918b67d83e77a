#include "app/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/clock.hpp"
#include "app/text.hpp"

namespace tv {
namespace {

std::atomic<unsigned long long> g_temp_counter{0};

// A file replaced by its new version keeps its owner and group: run as root this program would
// otherwise hand a user's file to itself. Without root only the group can be kept (when this
// user is in it); what the system refuses stays this program's own, as any rename-into-place
// leaves it.
void keep_owner(int fd, const fs::path& target) {
  struct stat now {};
  if (::stat(target.c_str(), &now) != 0) return;  // a new file
  if (now.st_uid == ::geteuid() && now.st_gid == ::getegid()) return;
  if (::fchown(fd, now.st_uid, now.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), now.st_gid) != 0) {
    return;
  }
}

Status write_all(int fd, std::string_view bytes, const fs::path& p) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io(p, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Follows symbolic links at the path itself so the atomic replace lands on the real file.
fs::path resolve_link_target(const fs::path& p) {
  fs::path cur = p;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(cur, ec))) return cur;
    fs::path target = fs::read_symlink(cur, ec);
    if (ec) return cur;
    cur = target.is_absolute() ? target : cur.parent_path() / target;
  }
  return cur;
}

}  // namespace

Status ensure_private_dir(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  std::error_code ec;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return AppError::io(dir, ec.value());
  }
  // mkdir itself, so a path that exists as a file fails with EEXIST. The folder is private
  // from its first moment; the chmod after it only undoes a umask that took owner bits away.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    // Another thread may have created it between the stat and the mkdir: that folder is left
    // alone like any existing one.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return AppError::io(dir, err);
  }
  if (::chmod(dir.c_str(), 0700) != 0) return AppError::io(dir, errno);
  return {};
}

Status set_mode(const fs::path& p, mode_t mode) {
  if (::chmod(p.c_str(), mode) != 0) return AppError::io(p, errno);
  return {};
}

std::string atomic_temp_name(std::string_view file_name, unsigned long long counter) {
  return "." + std::string(file_name) + ".ovd-tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter);
}

Status write_file_atomic(const fs::path& requested, std::string_view bytes, mode_t mode) {
  const fs::path p = resolve_link_target(requested);
  const fs::path folder = p.parent_path();
  if (folder.empty() || !p.has_filename()) {
    return AppError::other("no parent folder: " + path_text(requested));
  }
  const fs::path tmp = folder / atomic_temp_name(to_valid_utf8(p.filename().native()),
                                                 g_temp_counter.fetch_add(1));
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return AppError::io(tmp, errno);
  auto fail = [&](AppError e) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  keep_owner(fd, p);
  if (::fchmod(fd, mode) != 0) return fail(AppError::io(tmp, errno));
  if (auto w = write_all(fd, bytes, tmp); !w) return fail(std::move(w).error());
  if (::fsync(fd) != 0) return fail(AppError::io(tmp, errno));
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return AppError::io(tmp, err);
  }
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return AppError::io(p, err);
  }
  return {};
}

Result<std::string> read_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::io(p, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return AppError::io(p, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<MaybeFile> read_file_if_exists(const fs::path& p) {
  auto r = read_file(p);
  if (!r) {
    if (r.error().code == ErrorCode::Io && r.error().os_error == ENOENT) return MaybeFile{};
    return std::move(r).error();
  }
  return MaybeFile{true, std::move(r).value()};
}

Result<fs::path> backup_copy(const fs::path& file, const fs::path& folder, std::string_view prefix) {
  TV_TRY(std::string content, read_file(file));
  return backup_bytes(content, folder, prefix);
}

Result<fs::path> backup_bytes(std::string_view content, const fs::path& folder, std::string_view prefix) {
  const fs::path dir = folder / ".ovd-backup";
  TV_CHECK(ensure_private_dir(dir));
  char digits[32];
  std::snprintf(digits, sizeof digits, "%015lld", static_cast<long long>(now_ms()));
  const fs::path copy = dir / (std::string(prefix) + digits);

  // The copy is created private and exclusively before a byte of the (possibly secret) file
  // is written; an older copy of the same name is replaced.
  ::unlink(copy.c_str());
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return AppError::io(copy, errno);
  Status w = write_all(fd, content, copy);
  if (w && ::fchmod(fd, 0600) != 0) w = AppError::io(copy, errno);
  if (::close(fd) != 0 && w) w = AppError::io(copy, errno);
  if (!w) {
    ::unlink(copy.c_str());
    return std::move(w).error();
  }

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return AppError::io(dir, ec.value());
  std::vector<fs::path> backups;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name.size() != prefix.size() + 15 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    backups.push_back(it->path());
  }
  if (backups.size() > 20) {
    std::sort(backups.begin(), backups.end());
    for (std::size_t i = 0; i + 20 < backups.size(); ++i) ::unlink(backups[i].c_str());
  }
  return copy;
}

namespace {

// The temporary file beside `p` holding `bytes` (flushed to disk).
Result<fs::path> temp_beside(const fs::path& p, std::string_view bytes, mode_t mode) {
  const fs::path tmp = p.parent_path() / atomic_temp_name(to_valid_utf8(p.filename().native()),
                                                          g_temp_counter.fetch_add(1));
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return AppError::io(tmp, errno);
  keep_owner(fd, p);
  Status w = ::fchmod(fd, mode) == 0 ? write_all(fd, bytes, tmp) : Status(AppError::io(tmp, errno));
  if (w && ::fsync(fd) != 0) w = AppError::io(tmp, errno);
  if (::close(fd) != 0 && w) w = AppError::io(tmp, errno);
  if (!w) {
    ::unlink(tmp.c_str());
    return std::move(w).error();
  }
  return tmp;
}

}  // namespace

Status replace_file_if_unchanged(const fs::path& requested, const std::optional<std::string>& expected,
                                 std::string_view bytes, mode_t mode,
                                 const std::function<Status(const fs::path&)>& keep) {
  const fs::path p = resolve_link_target(requested);
  if (p.parent_path().empty() || !p.has_filename()) return AppError::other("no parent folder: " + path_text(requested));
  const AppError changed = AppError::text(ErrorCode::Conflict, path_text(requested));
  TV_TRY(fs::path tmp, temp_beside(p, bytes, mode));
  auto drop_tmp = [&] { ::unlink(tmp.c_str()); };

  // The last look before the exchange.
  auto now = read_file_if_exists(p);
  if (!now) {
    drop_tmp();
    return std::move(now).error();
  }
  if (now->exists != expected.has_value() || (expected && now->bytes != *expected)) {
    drop_tmp();
    return changed;
  }
  if (!expected) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      drop_tmp();
      if (err == EEXIST) return changed;
      return AppError::io(p, err);
    }
    return {};
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    drop_tmp();
    if (err == ENOENT) return changed;  // removed in the last instant
    return AppError::io(p, err);
  }
  // The temporary name now holds what the exchange took out.
  auto taken = read_file(tmp);
  if (taken && *taken == *expected) {
    drop_tmp();
    return {};
  }
  // Another program saved in the last instant: its file goes back in place, and nothing this
  // call took out is let go without a copy.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_EXCHANGE) == 0) {
    auto back = read_file(tmp);
    if (back && *back == bytes) {
      drop_tmp();
      return changed;
    }
  }
  if (keep(tmp)) drop_tmp();  // a copy that could not be made stays under the temporary name
  return changed;
}

}  // namespace tv
