// Children started with their output captured never outlive the program, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/process.hpp"
#include "support/sandbox.hpp"

namespace {

// True when the process is gone or only waits to be reaped.
bool ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Starts a long-running child, writes its pid to `pid_file`, then ends the way `how` says.
[[noreturn]] void start_child_then_end(const std::string& pid_file, const std::string& how) {
  auto started = tv::spawn_captured("/bin/sleep", {"300"});
  auto* child = std::get_if<tv::ChildProcess>(&started);
  if (!child) std::_Exit(3);
  {
    std::ofstream out(pid_file);
    out << child->pid() << "\n";
  }
  if (how == "exit") std::exit(0);  // no destructor of the handle runs
  if (how == "quick_exit") std::quick_exit(0);
  ::raise(SIGKILL);
  std::_Exit(4);
}

TEST(CapturedChild, EndsWithTheProgram) {
  // The child program starts fresh (its own spawner thread), so the test runs it by re-execution.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-executed program runs this body again: the pid file's name comes through the
  // environment so that both sides agree on it.
  if (!std::getenv("TV_TEST_CHILD_PID_DIR")) {
    char tmpl[] = "/tmp/tessivar-child-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    ::setenv("TV_TEST_CHILD_PID_DIR", tmpl, 1);
  }
  const std::string dir = std::getenv("TV_TEST_CHILD_PID_DIR");
  for (const std::string how : {"exit", "quick_exit", "killed"}) {
    SCOPED_TRACE(how);
    const std::string pid_file = dir + "/" + how;
    if (how == "killed") {
      EXPECT_EXIT(start_child_then_end(pid_file, how), ::testing::KilledBySignal(SIGKILL), "");
    } else {
      EXPECT_EXIT(start_child_then_end(pid_file, how), ::testing::ExitedWithCode(0), "");
    }
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(tvtest::wait_for([&] { return ended(pid); }, std::chrono::seconds(30))) << "pid " << pid;
    if (!ended(pid)) ::kill(pid, SIGKILL);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
