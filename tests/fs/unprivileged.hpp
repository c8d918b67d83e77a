#pragma once
// Runs a check as a user whom the file modes bind. Root bypasses permission bits, so when the
// suite runs as root the check runs in a child process switched to the user "nobody".

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tvtest {

inline constexpr uid_t kNobody = 65534;

// True when `check` returned true. Paths the check needs must be reachable by "nobody".
inline bool as_unprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  // A child forked from a process with many threads can find a lock (the sanitizers' allocator's,
  // say) taken forever by a thread that is not there: such a child is given 30 s, then one more.
  for (int attempt = 0; attempt < 2; ++attempt) {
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
    for (int waited_ms = 0; waited_ms < 30000; waited_ms += 10) {
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (got < 0) return false;
      ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return false;
}

}  // namespace tvtest
