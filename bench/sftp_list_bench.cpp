// sftp_list benchmark, run by hand (not part of the test run): folders of 1,000, 10,000 and
// 100,000 entries on the test sshd, listed by `sftp_list` on a session whose SFTP channel is
// open, twice: through the dispatcher in this process (the answer turned into the text the page
// receives) and through the headless client `tessivar-cmd` (request line written until its
// answer line is read), beside OpenSSH `sftp -b` running `ls -la` of the same folder minus the
// same `sftp -b` with nothing to do (its connect). Rounds interleave the four; prints medians,
// their ratios and the load average; asserts nothing.
//
//   tv-bench-sftp-list [rounds (5)]

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bench_support.hpp"

namespace {

using namespace tvbench;

fs::path make_folder(const fs::path& parent, int n) {
  const fs::path dir = parent / ("list-" + std::to_string(n));
  if (fs::exists(dir / "done")) return dir;
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  char name[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "file-with-a-name-of-some-length-%06d.txt", i);
    ::close(::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  ::close(::open((dir / "done").c_str(), O_CREAT | O_WRONLY, 0644));
  return dir;
}

std::string load_average() {
  double l[3] = {0, 0, 0};
  if (::getloadavg(l, 3) != 3) return "?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %.1f %.1f", l[0], l[1], l[2]);
  return buf;
}

// tessivar-cmd as a child, one request line in, its lines out.
class Cmd {
 public:
  explicit Cmd(const fs::path& exe) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Cmd() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return pid_ > 0; }

  // Sends one call and answers its answer line (channel lines on the way are dropped).
  std::string call(int id, const std::string& cmd, const tv::Json& args) {
    const std::string line = tv::json_compact(tv::Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    const std::string head = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string l = next_line();
      if (l.empty() || l.compare(0, head.size(), head) == 0) return l;
    }
  }

 private:
  std::string next_line() {
    for (;;) {
      const auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return l;
      }
      scanned_ = buf_.size();
      char chunk[1 << 16];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
  std::size_t scanned_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // A headless client that failed to start is left out, not written to.
  ::signal(SIGPIPE, SIG_IGN);
  BenchEnv* env = bench_env();
  if (!env) return 1;
  const std::string cfg = env->config.string();
  ::chmod(env->peers->dir.c_str(), 0755);
  const long sid = connect_pk();
  if (sid < 0) return 1;
  if (auto h = call("sftp_home", {{"sessionId", sid}}); !h.ok) {
    std::fprintf(stderr, "sftp_home failed: %s\n", tv::json_compact(h.value).c_str());
    return 1;
  }
  // The headless client beside this program (or another build of it named by TV_BENCH_CMD),
  // with the same HOME (set by bench_env).
  const char* other = std::getenv("TV_BENCH_CMD");
  const fs::path exe = other && *other ? fs::path(other)
                                       : fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools/tessivar-cmd/tessivar-cmd";
  Cmd cmd(exe);
  int next_id = 1;
  long cmd_sid = -1;
  if (cmd.ok()) {
    auto connected = tv::json_read(cmd.call(next_id++, "ssh_connect", {{"alias", "pk"}, {"onEvent", {{"$channel", "ev"}}}}));
    if (connected && connected.value->value("ok", false)) cmd_sid = (*connected.value)["value"]["sessionId"].get<long>();
    if (cmd_sid >= 0) cmd.call(next_id++, "sftp_home", {{"sessionId", cmd_sid}});
  }
  if (cmd_sid < 0) std::fprintf(stderr, "tessivar-cmd (%s) did not connect: left out\n", exe.c_str());

  const fs::path empty_batch = env->home / "batch-empty";
  std::ofstream(empty_batch) << "";
  auto sftp_b = [&](const fs::path& batch) {
    return timed_run({"sh", "-c", "sftp -q -F " + cfg + " -o BatchMode=yes -b " + batch.string() + " pk >/dev/null"});
  };
  std::printf("load average before: %s\n", load_average().c_str());
  for (int n : {1000, 10000, 100000}) {
    const fs::path dir = make_folder(env->peers->dir, n);
    const fs::path batch = env->home / ("batch-" + std::to_string(n));
    std::ofstream(batch) << "ls -la " << dir.string() << "\n";
    std::vector<double> ours, through_cmd, theirs, connect_only;
    std::size_t entries = 0, bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      auto a = call("sftp_list", {{"sessionId", sid}, {"path", dir.string()}});
      const bool ok = a.ok;
      const std::string text = tv::answer_text_within(std::move(a), "{\"ok\":true,\"value\":", "}");
      ours.push_back(seconds_since(t0) * 1000);
      if (!ok) {
        std::fprintf(stderr, "sftp_list failed: %s\n", text.c_str());
        return 1;
      }
      bytes = text.size();
      if (r == 0) {
        auto read = tv::json_read(text);
        entries = read ? (*read.value)["value"]["entries"].size() : 0;
      }
      if (cmd_sid >= 0) {
        t0 = Clock::now();
        const std::string line = cmd.call(next_id++, "sftp_list", {{"sessionId", cmd_sid}, {"path", dir.string()}});
        through_cmd.push_back(seconds_since(t0) * 1000);
        if (line.find("\"ok\":true") == std::string::npos) {
          std::fprintf(stderr, "sftp_list through tessivar-cmd failed: %.200s\n", line.c_str());
          return 1;
        }
      }
      theirs.push_back(sftp_b(batch) * 1000);
      connect_only.push_back(sftp_b(empty_batch) * 1000);
    }
    const double o = median(ours), t = median(theirs), c = median(connect_only);
    std::printf("sftp_list %d entries (%zu listed, %zu bytes), median of %d: in process %.1f ms", n, entries, bytes, rounds, o);
    if (!through_cmd.empty()) std::printf(", through tessivar-cmd %.1f ms", median(through_cmd));
    std::printf("; OpenSSH sftp -b 'ls -la' %.1f ms minus its connect %.1f ms = %.1f ms; ratio %.2f", t, c, t - c, o / (t - c));
    if (!through_cmd.empty()) std::printf(" (tessivar-cmd %.2f)", median(through_cmd) / (t - c));
    std::printf("; load average %s\n", load_average().c_str());
  }
  call("ssh_disconnect", {{"sessionId", sid}});
  return 0;
}
