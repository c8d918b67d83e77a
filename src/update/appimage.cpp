/*
 * Swaps a new AppImage into the place of the installed one, and starts the program again.
 * appimage_replace copies the new file next to the target, exchanges the two names and compares
 * the result with the source. The AppImageSwap it returns says where the old file is kept and by
 * which way it got there. It goes to either appimage_restore or appimage_commit, not both, as each
 * uses up the kept file.
 */
#include "update/appimage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/error.hpp"
#include "app/process.hpp"

namespace tv {
namespace {

namespace fs = std::filesystem;

UpdaterError file_error(const fs::path& p, int e) { return {UpdaterErrorKind::Other, p.string() + ": " + os_error_text(e), false}; }

// The name lies in the target's own folder because rename and link do not work across file
// systems. Process id and counter keep names apart: for `app` in process 4321 the first is
// `.app.ovd-update-4321-0`.
fs::path sibling(const fs::path& target, const char* what) {
  static std::atomic<unsigned long long> counter{0};
  return target.parent_path() / ("." + target.filename().string() + "." + what + "-" + std::to_string(::getpid()) +
                                 "-" + std::to_string(counter.fetch_add(1)));
}

// Copies `from` into a new file `to` (created exclusively) with `mode`, flushed to disk.
int copy_new(const fs::path& from, const fs::path& to, mode_t mode, fs::path& failed_path) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    failed_path = from;
    return errno;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (out < 0) {
    // Saved first, since close may overwrite errno.
    const int e = errno;
    ::close(in);
    failed_path = to;
    return e;
  }
  int e = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      e = errno;
      failed_path = from;
      break;
    }
    if (n == 0) break;
    ssize_t off = 0;
    // A write may take less than asked: of 65536 bytes it may take 40000, and the next round
    // offers the other 25536.
    while (off < n) {
      const ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        e = errno;
        break;
      }
      off += w;
    }
    if (e) {
      failed_path = to;
      break;
    }
  }
  // The mode is set last and on the descriptor, so neither the umask nor the writes alter it. Each
  // step runs only while `e` is 0, which keeps the first failure; the close is made regardless.
  if (!e && ::fchmod(out, mode) != 0) e = errno, failed_path = to;
  if (!e && ::fsync(out) != 0) e = errno, failed_path = to;
  if (::close(out) != 0 && !e) e = errno, failed_path = to;
  ::close(in);
  return e;
}

// Puts the renames themselves on disk, which syncing the file does not do. A failure is ignored.
void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool same_content(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  char bx[1 << 16], by[1 << 16];
  for (;;) {
    x.read(bx, sizeof bx);
    y.read(by, sizeof by);
    if (x.gcount() != y.gcount()) return false;
    if (std::char_traits<char>::compare(bx, by, static_cast<std::size_t>(x.gcount())) != 0) return false;
    // A short read ends the comparison: 70000 bytes take rounds of 65536 and 4464. A size that is
    // an exact multiple of the buffer ends with a round of 0 bytes.
    if (x.gcount() == 0 || !x || !y) return !x.bad() && !y.bad() && x.eof() == y.eof();
  }
}

}  // namespace

UpdaterResult<AppImageSwap> appimage_replace(const fs::path& appimage, const fs::path& file) {
  std::error_code ec;
  // Resolves symbolic links, so the file behind a link is replaced and the link stays.
  const fs::path target = fs::canonical(appimage, ec);
  if (ec) return file_error(appimage, ec.value());
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return file_error(target, errno);
  if (!S_ISREG(st.st_mode)) return file_error(target, EINVAL);

  const fs::path fresh = sibling(target, "ovd-update");
  fs::path failed;
  if (int e = copy_new(file, fresh, st.st_mode & 07777, failed)) {
    ::unlink(fresh.c_str());
    return file_error(failed, e);
  }

  // `previous` is the fresh name from the start, because the exchange leaves the old file under
  // it.
  AppImageSwap swap{target, fresh, true};
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    // Only these errors mean that the exchange is not supported; others end the update with the
    // old file in place.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      const int e = errno;
      ::unlink(fresh.c_str());
      return file_error(target, e);
    }
    // No exchange on this file system: keep the old file under a second name, then rename.
    swap.exchanged = false;
    swap.previous = sibling(target, "ovd-previous");
    // The second hard link keeps the old file alive when the rename takes its name, and the target
    // name is never missing in between.
    if (::link(target.c_str(), swap.previous.c_str()) != 0) {
      const int e = errno;
      ::unlink(fresh.c_str());
      return file_error(target, e);
    }
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
      const int e = errno;
      ::unlink(fresh.c_str());
      ::unlink(swap.previous.c_str());
      return file_error(target, e);
    }
  }
  sync_folder(target.parent_path());
  // Reads back through the final name, so the copy and the swap are both covered.
  if (!same_content(target, file)) {
    (void)appimage_restore(swap);
    return UpdaterError{UpdaterErrorKind::Other, "the installed file differs from the verified download", false};
  }
  return swap;
}

// Needs `previous` to exist still, so it cannot follow appimage_commit. Without an exchange, one
// rename puts the old file back and uses up its second name.
UpdaterResult<Done> appimage_restore(const AppImageSwap& swap) {
  if (swap.exchanged) {
    if (::renameat2(AT_FDCWD, swap.previous.c_str(), AT_FDCWD, swap.target.c_str(), RENAME_EXCHANGE) != 0) {
      return file_error(swap.target, errno);
    }
    ::unlink(swap.previous.c_str());  // now the new file
  } else if (::rename(swap.previous.c_str(), swap.target.c_str()) != 0) {
    return file_error(swap.target, errno);
  }
  sync_folder(swap.target.parent_path());
  return Done{};
}

void appimage_commit(const AppImageSwap& swap) { ::unlink(swap.previous.c_str()); }

// Passes on this process's own arguments, with `program` in place of the first. If they cannot be
// read, it starts with none.
UpdaterResult<Done> relaunch(const fs::path& program) {
  std::vector<std::string> argv{program.string()};
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string cmdline = ss.str();
  std::size_t start = 0;
  bool first = true;
  for (std::size_t i = 0; i < cmdline.size(); ++i) {
    // Each argument ends in a NUL, so `old`, `--tray` and `x` give `program`, `--tray` and `x`.
    // Empty arguments are kept.
    if (cmdline[i] != '\0') continue;
    if (!first) argv.push_back(cmdline.substr(start, i - start));
    first = false;
    start = i + 1;
  }
  auto started = spawn_detached(argv);
  if (!started) return UpdaterError{UpdaterErrorKind::Other, "the new version could not be started: " + error_display(started.error()), false};
  return Done{};
}

}  // namespace tv
