// The headless program keeps its memory to itself: not dumpable, so a process of the same user
// without the capabilities that pass over that check cannot read it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/sandbox.hpp"

namespace {

// Drops, for this process and what it executes, the capabilities that let a process read
// another one's memory whatever its dumpable flag: CAP_SYS_PTRACE, and CAP_SYS_ADMIN or
// CAP_PERFMON on newer kernels. Target and reader drop the same, so the reader still holds
// every capability of the target (a rule of its own). Without privileges this changes nothing.
bool drop_reading_caps() {
  const int caps[] = {CAP_SYS_PTRACE, CAP_SYS_ADMIN, CAP_PERFMON};
  for (int cap : caps) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM && errno != EINVAL) return false;
  }
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &hdr, data) != 0) return false;
  for (int cap : caps) {
    const unsigned bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &hdr, data) == 0;
}

// Starts `argv` with those capabilities dropped, standard input and output on the given ends.
pid_t start(const std::vector<std::string>& args, int in_fd, int out_fd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!drop_reading_caps()) ::_exit(126);
    if (in_fd >= 0) ::dup2(in_fd, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Whether a reader of our user, without those capabilities, may read the environment of `pid`
// (the same check guards /proc/PID/mem).
bool environ_readable(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const pid_t reader = ::fork();
  if (reader == 0) {
    if (!drop_reading_caps()) ::_exit(2);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the reader could not drop its capabilities";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class NotDumpable : public tvtest::Sandbox {};

TEST_F(NotDumpable, TheHeadlessProgramCannotBeReadByOthersOfItsUser) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t cmd = start({TV_CMD_PATH}, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  // A process that was never marked, started the same way, stays readable: the check holds.
  const pid_t plain = start({"/bin/sleep", "60"}, -1, -1);

  // Once it has answered a call it is past its start.
  const std::string call = "{\"id\":1,\"cmd\":\"get_app_info\",\"args\":{}}\n";
  ASSERT_EQ(::write(in[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  std::string answer;
  char c;
  while (answer.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) answer += c;
  EXPECT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;

  EXPECT_TRUE(environ_readable(plain));
  EXPECT_FALSE(environ_readable(cmd));

  ::kill(plain, SIGKILL);
  ::waitpid(plain, nullptr, 0);
  ::close(in[1]);
  while (::read(out[0], &c, 1) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(cmd, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
