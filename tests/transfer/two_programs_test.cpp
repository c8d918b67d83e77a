// Two copies of the program (two tessivar-cmd processes) copying or moving two different files
// of one name into one folder at once, the second starting once the first's part has appeared:
// up to the suite's real sshd, down from it and on the local disk. Every job that says "done"
// holds its own bytes, and no source of a move is lost.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "transfer/cmd_programs_fixture.hpp"

namespace tvtest {
namespace {

using tv::Json;

// Each run of race() makes two sources with different bytes and an empty destination folder,
// starts the first program, waits for its part to show up, starts the second, and then reads both
// end events. The two processes stay up for the whole race, so a channel name per run keeps their
// events apart. What goes wrong is counted in an Outcome, which check() prints and asserts once
// the race is over. The local test has to mount its tmpfs before the race creates folders there.
class TwoPrograms : public CmdProgramsTest {
 protected:
  TwoPrograms() : CmdProgramsTest("tv-two-programs-") {}
  void TearDown() override {
    // MNT_DETACH takes the mount out of the tree even while a process still has a file open on it.
    for (auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    CmdProgramsTest::TearDown();
  }

  bool mount_tmpfs(const fs::path& at, const std::string& size) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
    mounts_.push_back(at);
    return true;
  }

  static std::string random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::string out(n, '\0');
    // Fills whole 8-byte words only: for n = 20 it writes 16 bytes and the last 4 stay zero. The
    // sizes used here are multiples of 8.
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      const auto v = gen();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }

  // Looks at direct children only, and throws when `dir` does not exist, so the destination is
  // created before the first poll.
  static std::vector<fs::path> parts_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".tessivar-part-")) out.push_back(e.path());
    return out;
  }

  struct Side {
    bool from_local, to_local;
    std::size_t size;
  };

  // `runs` races on `side`, copies and moves in turn. Counts what went wrong.
  struct Outcome {
    int runs = 0, overlapped = 0, wrong = 0, lost = 0, failed = 0, left_parts = 0;
  };
  Outcome race(const Side& side, int runs) {
    Outcome out;
    CmdProcess programs[2] = {CmdProcess(cmd_home.string()), CmdProcess(cmd_home.string())};
    std::uint32_t sessions[2] = {0, 0};
    // A local race needs no server: the session ids stay 0 and place() does not use them.
    if (!side.from_local || !side.to_local)
      for (int k = 0; k < 2; ++k) sessions[k] = connect(programs[k]);
    auto place = [&](bool is_local, int k) { return is_local ? local_place() : sftp_place(sessions[k]); };
    const fs::path from_root = side.from_local ? local / "from" : work / "from";
    const fs::path to_root = side.to_local ? local / "to" : work / "to";
    for (int i = 0; i < runs; ++i) {
      // Even runs copy and odd runs move, so a single run tests no move.
      const std::string mode = i % 2 ? "move" : "copy";
      const fs::path dest = to_root / ("dest-" + std::to_string(i));
      fs::create_directories(dest);
      own(dest);
      fs::path sources[2];
      std::string bytes[2];
      for (int k = 0; k < 2; ++k) {
        // The parent folders differ but the file name does not: in run 3, src-3-0/report.bin and
        // src-3-1/report.bin both aim at dest-3/report.bin.
        sources[k] = from_root / ("src-" + std::to_string(i) + "-" + std::to_string(k)) / "report.bin";
        fs::create_directories(sources[k].parent_path());
        // A seed of its own for each file, 3000 and 3001 in run 3, so a mix-up of the two shows in
        // the bytes.
        bytes[k] = random_bytes(side.size, 1000 * i + k);
        write_text(sources[k], bytes[k]);
        own(sources[k].parent_path());
      }
      auto start = [&](int k) {
        programs[k].send({{"id", 100 + i}, {"cmd", "transfer_start"},
                          {"args", {{"request", transfer_request(place(side.from_local, k), place(side.to_local, k),
                                                                 {sources[k].string()}, dest.string(), mode)},
                                    {"onEvent", {{"$channel", "t" + std::to_string(i)}}}}}});
      };
      start(0);
      // If no part is seen within 20 seconds the run goes on all the same; it is just not counted
      // as overlapped.
      if (wait_for([&] { return !parts_in(dest).empty(); }, std::chrono::seconds(20))) ++out.overlapped;
      start(1);
      for (int k = 0; k < 2; ++k) {
        const Json end = programs[k].next([&](const Json& j) {
          if (j.value("channel", "") != "t" + std::to_string(i)) return false;
          const std::string type = j["message"]["type"];
          return type == "done" || type == "failed";
        })["message"];
        EXPECT_FALSE(end.is_null()) << "run " << i << ": program " << k << " did not end";
        const bool done = end.value("type", "") == "done";
        if (!done) ++out.failed;
        // Reads the path the job reports, since the job that finds the name taken ends with
        // another one.
        if (done && read_text(end["created"][0].get<std::string>()) != bytes[k]) {
          ++out.wrong;
          ADD_FAILURE() << "run " << i << " (" << mode << "): program " << k << " said done for "
                        << end["created"][0] << " holding other bytes";
        }
        const bool source_gone = !fs::exists(sources[k]);
        // A move may remove its source only for a whole copy; one that says done over other bytes
        // counts as both wrong and lost.
        if (source_gone && !(done && read_text(end["created"][0].get<std::string>()) == bytes[k])) {
          ++out.lost;
          ADD_FAILURE() << "run " << i << ": program " << k << "'s moved source is gone, its copy not whole: " << end;
        }
        if (mode == "copy" || !done) {
          EXPECT_TRUE(fs::exists(sources[k])) << "run " << i << " program " << k;
        }
      }
      // Both jobs have normally ended by now, so a part still here was left behind.
      out.left_parts += static_cast<int>(parts_in(dest).size());
      ++out.runs;
      std::error_code ec;
      // Frees the space for later runs: two 32 MiB copies a run would fill the 512 MiB tmpfs after
      // eight.
      fs::remove_all(dest, ec);
      for (auto& s : sources) fs::remove_all(s.parent_path(), ec);
    }
    return out;
  }

  static int runs_wanted() {
    const char* n = std::getenv("TV_TWO_PROGRAM_RUNS");
    // atoi gives 0 for text that is no number, which becomes one run.
    return n ? std::max(1, std::atoi(n)) : 20;
  }

  // The overlap count is printed but not asserted, so read it to see how many runs really raced.
  void check(const std::string& name, const Outcome& o) {
    std::cout << name << ": " << o.runs << " runs, " << o.overlapped << " with the first's part there, "
              << o.wrong << " done with other bytes, " << o.lost << " moved sources lost, " << o.failed
              << " failed, " << o.left_parts << " parts left\n";
    EXPECT_EQ(o.wrong, 0) << name;
    EXPECT_EQ(o.lost, 0) << name;
    EXPECT_EQ(o.left_parts, 0) << name;
    // Two jobs on one name end with a free name each: neither has to fail.
    EXPECT_EQ(o.failed, 0) << name;
  }

 private:
  std::vector<fs::path> mounts_;
};

TEST_F(TwoPrograms, UploadsOfOneNameEachKeepTheirOwnBytes) {
  check("upload", race({true, false, 24u << 20}, runs_wanted()));
}

TEST_F(TwoPrograms, DownloadsOfOneNameEachKeepTheirOwnBytes) {
  check("download", race({false, true, 24u << 20}, runs_wanted()));
}

// On another file system, so that a move is a copy and a removal too.
TEST_F(TwoPrograms, LocalCopiesOfOneNameEachKeepTheirOwnBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(mount_tmpfs(local / "to", "512m"));
  check("local", race({true, true, 32u << 20}, runs_wanted()));
}

}  // namespace
}  // namespace tvtest
