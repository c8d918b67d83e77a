#pragma once
// The one child-process runner. Children are always started from an argv array, never
// through a shell.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/result.hpp"

namespace tv {

struct SpawnOptions {
  // Extra environment entries ("NAME=value") added to (or replacing in) the inherited one.
  std::vector<std::string> env;
  // spawn_captured only: standard output and error go to /dev/null instead of pipes.
  bool discard_output = false;
};

// Starts `argv[0]` (searched on PATH) with standard input, output and error on /dev/null and
// does not wait for it; the child is reaped in the background. The error is the system's text.
Result<int> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

// A started child whose standard output and error come back through pipes. The handle owns
// the child: dropping it while the child still runs kills it (SIGKILL) and reaps it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(int pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // The read ends of the pipes; the caller may take them over (then it closes them).
  int release_stdout() { return std::exchange(out_fd_, -1); }
  int release_stderr() { return std::exchange(err_fd_, -1); }
  // Collects the exit without waiting: true once the child has exited.
  bool try_wait();
  bool exited() const { return exited_; }
  // The exit status when the child exited normally.
  std::optional<int> exit_code() const { return exit_code_; }
  // SIGKILL unless the exit was already collected; false when the kill failed.
  bool kill();
  // Blocks until the child has exited.
  void wait();

 private:
  void reset();
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool exited_ = false;
  std::optional<int> exit_code_;
};

// Starts the program at `path` (no PATH search) with `args` after it, standard input from
// /dev/null, standard output and error piped back, and the environment of `opts`. The error
// is the start's errno (ENOENT when the executable is missing). The child never outlives the
// program: it is killed when the program ends, also when the program is killed or crashes.
struct SpawnFailure {
  int error = 0;
};
std::variant<ChildProcess, SpawnFailure> spawn_captured(const std::string& path, const std::vector<std::string>& args,
                                                        const SpawnOptions& opts = {});

}  // namespace tv
