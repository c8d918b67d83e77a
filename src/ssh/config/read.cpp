/*
 * Reads a whole regular file into memory and sorts the result into success, missing, failed or too
 * large. The type and size are checked on the open descriptor rather than the path, so they
 * describe the very file that is read even if the path is replaced meanwhile.
 */
#include "ssh/config/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/error.hpp"

namespace tv::ssh_detail {

FileRead read_regular_file(const std::filesystem::path& p, std::uintmax_t limit) {
  FileRead out;
  // Clears partly read bytes, so a failed result never carries half a file.
  auto fail = [&](int err, std::string text) {
    out.outcome = FileRead::Outcome::Failed;
    out.os_error = err;
    out.error_text = std::move(text);
    out.bytes.clear();
    return out;
  };
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; regular files ignore it.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      out.outcome = FileRead::Outcome::Missing;
      return out;
    }
    return fail(err, os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(err, os_error_text(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(EISDIR, os_error_text(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(EINVAL, "not a regular file");
  }
  // Turns away an oversized file before reading it; a size equal to the limit passes.
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    ::close(fd);
    out.outcome = FileRead::Outcome::TooLarge;
    return out;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err, os_error_text(err));
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (out.bytes.size() > limit) {
      ::close(fd);
      out.bytes.clear();
      out.outcome = FileRead::Outcome::TooLarge;
      return out;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace tv::ssh_detail
