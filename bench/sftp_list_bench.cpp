// sftp_list benchmark, run by hand (not part of the test run): folders of 1,000, 10,000 and
// 100,000 entries on the test sshd, listed by `sftp_list` on a session whose SFTP channel is
// open (the answer turned into the text the page receives), beside OpenSSH `sftp -b` running
// `ls -la` of the same folder minus the same `sftp -b` with nothing to do (its connect).
// Prints medians and their ratio; asserts nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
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
  const fs::path empty_batch = env->home / "batch-empty";
  std::ofstream(empty_batch) << "";
  auto sftp_b = [&](const fs::path& batch) {
    return timed_run({"sh", "-c", "sftp -q -F " + cfg + " -o BatchMode=yes -b " + batch.string() + " pk >/dev/null"});
  };
  for (int n : {1000, 10000, 100000}) {
    const fs::path dir = make_folder(env->peers->dir, n);
    const fs::path batch = env->home / ("batch-" + std::to_string(n));
    std::ofstream(batch) << "ls -la " << dir.string() << "\n";
    std::vector<double> ours, theirs, connect_only;
    std::size_t entries = 0;
    for (int r = 0; r < rounds; ++r) {
      const auto t0 = Clock::now();
      auto a = call("sftp_list", {{"sessionId", sid}, {"path", dir.string()}});
      const std::string text = tv::json_compact(a.value);
      ours.push_back(seconds_since(t0) * 1000);
      if (!a.ok) {
        std::fprintf(stderr, "sftp_list failed: %s\n", text.c_str());
        return 1;
      }
      entries = a.value["entries"].size();
      theirs.push_back(sftp_b(batch) * 1000);
      connect_only.push_back(sftp_b(empty_batch) * 1000);
    }
    const double o = median(ours), t = median(theirs), c = median(connect_only);
    std::printf("sftp_list %d entries (%zu listed), median of %d: ours %.1f ms; OpenSSH sftp -b 'ls -la' %.1f ms "
                "minus its connect %.1f ms = %.1f ms; ratio %.2f\n",
                n, entries, rounds, o, t, c, t - c, o / (t - c));
  }
  call("ssh_disconnect", {{"sessionId", sid}});
  return 0;
}
