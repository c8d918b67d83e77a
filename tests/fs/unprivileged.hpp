#pragma once
// Runs a check as a user whom the file modes bind. Root bypasses permission bits, so when the
// suite runs as root the check runs in a child process switched to the user "nobody".

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tvtest {

inline constexpr uid_t kNobody = 65534;

// True when `check` returned true. Paths the check needs must be reachable by "nobody".
inline bool as_unprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(3);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tvtest
