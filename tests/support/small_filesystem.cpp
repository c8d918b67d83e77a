/*
 * Forks, mounts a tmpfs over the folder in the child alone, runs the check there and sends its
 * text back through a pipe.
 */
#include "support/small_filesystem.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvtest {

std::string in_small_filesystem(const std::filesystem::path& folder, const std::string& options,
                                const std::function<std::string()>& check) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string why;
    // Mounts are made private first; with shared propagation the tmpfs would also appear in the
    // parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = "skip: no private mount namespace";
    } else {
      why = check();
    }
    (void)!::write(out[1], why.data(), why.size());
    ::_exit(0);
  }
  ::close(out[1]);
  // Read to the end before waiting: a child with more text than the pipe holds would otherwise
  // block forever.
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

}  // namespace tvtest
