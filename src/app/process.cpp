/*
 * Starts child processes in two ways. spawn_detached lets go of a child that may outlive the
 * program and leaves a thread to reap it. spawn_captured returns a ChildProcess that owns the pid
 * and the read ends of the output pipes, and that kills and reaps a child still running when it is
 * dropped. Captured children are forked on one lasting thread, and a status pipe reports whether
 * the exec worked.
 */
#include "app/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace tv {
namespace {

// An inherited variable that `extra` also names is left out and the extra entry appended, so
// PATH=/bin with an extra PATH=/x gives the child only PATH=/x.
std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) {
      if (x.substr(0, x.find('=')) == name) replaced = true;
    }
    if (!replaced) out.push_back(std::move(entry));
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace

Result<int> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  if (argv.empty() || argv[0].empty()) return AppError::other("no program given");
  std::vector<char*> args;
  // These pointers borrow the strings' own buffers, so the strings must stay unchanged until the
  // spawn returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto env_strings = merged_env(opts.env);
  std::vector<char*> envp;
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session, so the child outlives signals aimed at our process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // Searches PATH when the name has no slash. The error comes back as the return value, not
  // through errno.
  const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return AppError::other(std::strerror(rc));
  // Waits for the child on a thread of its own, so that it does not stay a zombie while the
  // program runs. The pid is captured by value because this frame is gone by then.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

ChildProcess::~ChildProcess() { reset(); }

// The source is left with -1 for the pid and both descriptors, so its destructor closes nothing
// and signals nobody.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)),
      exited_(o.exited_),
      exit_code_(o.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far is ended first; overwriting its pid would leave it running and
    // unreaped.
    reset();
    pid_ = std::exchange(o.pid_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    err_fd_ = std::exchange(o.err_fd_, -1);
    exited_ = o.exited_;
    exit_code_ = o.exit_code_;
  }
  return *this;
}

// Closes the pipes, then kills and reaps a child not yet known to have exited. SIGKILL cannot be
// caught, so the blocking wait follows it. The -1 values left behind make a second call do
// nothing.
void ChildProcess::reset() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
  if (pid_ > 0 && !exited_) {
    kill();
    wait();
  }
  pid_ = -1;
}

bool ChildProcess::try_wait() {
  if (pid_ <= 0 || exited_) return exited_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // ECHILD means there is no such child left to wait for, so it counts as exited. In that case,
  // and after death by a signal, exit_code_ keeps its earlier value.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    exited_ = true;
    if (r == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  }
  return exited_;
}

bool ChildProcess::kill() {
  // Once a child is reaped the kernel may give its pid to another process, so no signal is sent
  // after that.
  if (pid_ <= 0 || exited_) return true;
  return ::kill(pid_, SIGKILL) == 0 || errno == ESRCH;
}

void ChildProcess::wait() {
  if (pid_ <= 0 || exited_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  exited_ = true;
  if (r == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
}

namespace {

// Captured children are started from this one thread. The kernel sends a child its parent-death
// signal when the thread that started it ends, so that thread has to live as long as the
// process; this one does.
class SpawnerThread {
 public:
  SpawnerThread() {
    std::thread([this] { loop(); }).detach();
  }
  // Blocks until the job has run, which is why `fn` may refer to the caller's locals. Calling it
  // from within a job would deadlock, as the one thread would wait for itself.
  void run(const std::function<void()>& fn) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    cv_.notify_one();
    finished.wait();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs outside the lock, so other callers can queue work meanwhile.
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

SpawnerThread& spawner() {
  static SpawnerThread* s = new SpawnerThread();  // never destroyed, like its thread
  return *s;
}

// Forks and execs with everything prepared beforehand: between fork and exec the child makes
// system calls only. Answers the child's pid, or the errno of the fork or of the exec.
struct Started {
  pid_t pid = -1;
  int error = 0;
};
Started fork_exec(const char* path, char* const argv[], char* const envp[], int out_fd, int err_fd) {
  int status[2];
  // Close-on-exec makes this pipe the signal of success: a working exec closes the child's end and
  // the parent reads zero bytes, while a failure sends an errno.
  if (::pipe2(status, O_CLOEXEC) != 0) return {-1, errno};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(status[0]);
    ::close(status[1]);
    return {-1, e};
  }
  if (pid == 0) {
    // The child ends with the program, however the program ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come. A changed
    // parent pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    // The signal mask survives exec, so signals blocked in the spawner thread would otherwise stay
    // blocked in the new program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int e = 0;
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 copies do not carry close-on-exec, so 0, 1 and 2 stay open in the new program while the
    // originals close.
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) e = errno;
    if (e == 0) {
      ::execve(path, argv, envp);
      e = errno;
    }
    while (::write(status[1], &e, sizeof e) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  ::close(status[1]);
  int child_error = 0;
  ssize_t n;
  // Waits for the exec or its failure. The parent's own write end has to be closed by now, or end
  // of file would never arrive.
  do {
    n = ::read(status[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  // No ChildProcess will own a child that failed to start, so it is reaped here.
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return {-1, child_error};
  }
  return {pid, 0};  // the status pipe closed on exec
}

}  // namespace

std::variant<ChildProcess, SpawnFailure> spawn_captured(const std::string& path, const std::vector<std::string>& args,
                                                        const SpawnOptions& opts) {
  std::vector<std::string> argv;
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (const auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  const auto env_strings = merged_env(opts.env);
  std::vector<char*> envp;
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (opts.discard_output) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return SpawnFailure{errno};
    Started started;
    spawner().run([&] { started = fork_exec(path.c_str(), cargs.data(), envp.data(), null_fd, null_fd); });
    ::close(null_fd);
    if (started.pid < 0) return SpawnFailure{started.error};
    // With -1 for both descriptors there is no output to read, and reset() skips closing them.
    return ChildProcess(started.pid, -1, -1);
  }
  // Close-on-exec keeps these ends out of other programs started meanwhile, which could otherwise
  // hold the pipe open.
  if (::pipe2(out, O_CLOEXEC) != 0) return SpawnFailure{errno};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return SpawnFailure{e};
  }
  Started started;
  // The write ends are closed here once the child has its copies; while the parent held them, a
  // reader would never see end of file.
  spawner().run([&] { started = fork_exec(path.c_str(), cargs.data(), envp.data(), out[1], err[1]); });
  ::close(out[1]);
  ::close(err[1]);
  if (started.pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return SpawnFailure{started.error};
  }
  return ChildProcess(started.pid, out[0], err[0]);
}

}  // namespace tv
