// Random schedules of copies and moves (up to the suite's real sshd, down from it, on the local
// disk) run by a tessivar-cmd while something else happens: a second tessivar-cmd writes the
// same names into the same folder, another program rewrites a source file and saves a file of
// its own into the new folder, the job is cancelled, its link is cut, or its program is killed.
// After each schedule: no file said to be done differs from its source, no source of a move is
// gone unless its copy is whole, nothing the job did not make is gone or changed, and after the
// next job into the folder nothing of the program's own is left there.
//
// TV_STRESS_SEED picks the seed (else a random one, printed on failure); TV_STRESS_SCHEDULES the
// number of schedules (tests/transfer/stress.sh runs many).

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "transfer/cmd_programs_fixture.hpp"

namespace tvtest {
namespace {

using tv::Json;

enum class Disturb { None, Cancel, Kill, Cut, Writer, Second };
const char* disturb_name(Disturb d) {
  switch (d) {
    case Disturb::None: return "none";
    case Disturb::Cancel: return "cancel";
    case Disturb::Kill: return "kill";
    case Disturb::Cut: return "cut";
    case Disturb::Writer: return "writer";
    case Disturb::Second: return "second program";
  }
  return "?";
}

// The files of a tree by their path below it, with their bytes.
using Files = std::map<std::string, std::string>;

// The regular files below `top`. Entries may be taken away while the folder is walked (a clean-up
// that a program goes on with after its job's end): the walk is then made again.
std::vector<fs::path> regular_files_below(const fs::path& top) {
  for (int attempt = 0;; ++attempt) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_regular_file(kind)) out.push_back(it->path());
    }
    if (!ec || attempt == 20) return out;
  }
}

Files files_of(const fs::path& top) {
  Files out;
  if (fs::is_regular_file(fs::symlink_status(top))) {
    out[""] = read_text(top);
    return out;
  }
  if (!fs::is_directory(fs::symlink_status(top))) return out;
  for (const auto& p : regular_files_below(top)) out[fs::relative(p, top).string()] = read_text(p);
  return out;
}

// Files that only look like parts: named as earlier versions named the parts of "report.bin"
// (in a destination) and of "f1" (in a source tree).
const std::string kLookAlike = ".tessivar-part-61b4f7815b7a6732";
const std::string kLookAlikeInTree = ".tessivar-part-9bb62e00c663c82a";

// A part of the program's own (not a file that only looks like one).
bool is_part(const fs::path& p) {
  const std::string n = p.filename().string();
  return n.starts_with(".tessivar-part-") && n != kLookAlike && n != kLookAlikeInTree;
}

class TransferStress : public CmdProgramsTest {
 protected:
  TransferStress() : CmdProgramsTest("tv-stress-") {}
  void TearDown() override {
    programs_[0].reset();
    programs_[1].reset();
    CmdProgramsTest::TearDown();
  }

  // Kills the sshd processes that serve the connections (the listener stays).
  void cut_connections() { kill_served_connections(peers->main.pid); }

  // Program k, started and connected when it is not (or no longer) there.
  CmdProcess& program(int k) {
    if (!programs_[k]) {
      programs_[k] = std::make_unique<CmdProcess>(cmd_home.string());
      sessions_[k] = connect(*programs_[k]);
    }
    return *programs_[k];
  }
  void forget(int k) { programs_[k].reset(); }

  static std::string random_bytes(std::mt19937_64& gen, std::size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
  }

  // One source: a file, or a folder with a subfolder, some files of random sizes (an empty one
  // and a large one among them at times) and a file named like a part.
  static void make_source(std::mt19937_64& gen, const fs::path& top, bool folder) {
    auto size = [&gen] {
      const unsigned pick = gen() % 8;
      return pick == 0 ? 0 : pick == 1 ? (2u << 20) + gen() % 4096 : gen() % (300 * 1024);
    };
    if (!folder) {
      // Large enough that a second program starting on the same name finds this one's copy under way.
      write_text(top, random_bytes(gen, (4u << 20) + gen() % (8u << 20)));
      return;
    }
    fs::create_directories(top / "sub");
    const int n = 2 + static_cast<int>(gen() % 6);
    for (int i = 0; i < n; ++i) write_text(top / (i % 2 ? "sub" : "") / ("f" + std::to_string(i)), random_bytes(gen, size()));
    if (gen() % 2) write_text(top / kLookAlikeInTree, "looks like a part");
  }

  // Starts a transfer in program k; its events come on channel `ch`.
  void start(int k, bool from_local, bool to_local, const fs::path& source, const fs::path& dest,
             const std::string& mode, const std::string& ch) {
    auto place = [&](bool l) { return l ? local_place() : sftp_place(sessions_[k]); };
    program(k).send({{"id", 2}, {"cmd", "transfer_start"},
                     {"args", {{"request", transfer_request(place(from_local), place(to_local), {source.string()},
                                                            dest.string(), mode)},
                               {"onEvent", {{"$channel", ch}}}}}});
  }
  static std::string type_of(const Json& m) { return m.is_object() ? m.value("type", "") : ""; }
  static bool is_end(const Json& m) { return type_of(m) == "done" || type_of(m) == "failed"; }

  // One schedule; failures are reported through gtest with `what` in front.
  void schedule(std::uint64_t seed, int i) {
    std::mt19937_64 gen(seed * 7919 + static_cast<std::uint64_t>(i));
    const int side = static_cast<int>(gen() % 3);  // upload, download, local
    const bool from_local = side != 1, to_local = side != 0;
    const std::string mode = gen() % 2 ? "move" : "copy";
    const bool folder = gen() % 3 != 0;
    // Up to three things at once: another writer, a second program, and one way of ending early.
    std::vector<Disturb> disturbs;
    if (gen() % 2) disturbs.push_back(Disturb::Writer);
    if (gen() % 2) disturbs.push_back(Disturb::Second);
    const Disturb ending = static_cast<Disturb>(gen() % 4);  // none, cancel, kill, cut
    if (ending != Disturb::None) disturbs.push_back(ending == Disturb::Cut && from_local && to_local ? Disturb::Cancel : ending);
    std::string named;
    for (Disturb d : disturbs) named += std::string(named.empty() ? "" : " + ") + disturb_name(d);
    if (named.empty()) named = "nothing else";
    const int trigger = static_cast<int>(gen() % 3);  // after this many events of the job
    const std::string what = "seed " + std::to_string(seed) + " schedule " + std::to_string(i) + " (" +
                             (side == 0 ? "upload" : side == 1 ? "download" : "local") + " " + mode + " of a " +
                             (folder ? "folder" : "file") + ", " + named + " after " +
                             std::to_string(trigger) + " events): ";
    SCOPED_TRACE(what);

    const fs::path from_root = (from_local ? local : work) / ("s" + std::to_string(i));
    const fs::path dest = (to_local ? local : work) / ("d" + std::to_string(i));
    const std::string name = folder ? "tree" : "report.bin";
    fs::create_directories(from_root / "a");
    fs::create_directories(from_root / "b");
    fs::create_directories(dest);
    make_source(gen, from_root / "a" / name, folder);
    make_source(gen, from_root / "b" / name, folder);
    // The user's own files in the destination, one named like a part.
    write_text(dest / "keep.txt", "the user's");
    write_text(dest / kLookAlike, "the user's too");
    own(from_root);
    own(dest);
    const Files before_a = files_of(from_root / "a" / name), before_b = files_of(from_root / "b" / name);
    Files rewritten;  // source files another program wrote meanwhile, with their new bytes

    start(0, from_local, to_local, from_root / "a" / name, dest, mode, "a");
    bool second = false, killed = false;
    Json end_a, end_b;
    int events = 0;
    bool disturbed = false;
    std::uint32_t job_id = 0;
    while (end_a.is_null() && !killed) {
      const Json line = program(0).next([](const Json& j) {
        return j.is_object() && (j.value("channel", "") == "a" || (j.contains("id") && j["id"] == 2));
      });
      if (line.is_null()) {
        ADD_FAILURE() << what << "the job did not end";
        break;
      }
      if (!line.contains("channel")) {
        if (line.value("ok", false)) job_id = line["value"].get<std::uint32_t>();
        continue;
      }
      const Json& m = line["message"];
      if (is_end(m)) end_a = m;
      if (disturbed || events++ < trigger) continue;
      disturbed = true;
      for (Disturb disturb : disturbs) switch (disturb) {
        case Disturb::None: break;
        case Disturb::Cancel:
          program(0).send({{"id", 3}, {"cmd", "transfer_cancel"}, {"args", {{"id", job_id}}}});
          break;
        case Disturb::Kill:
          if (end_a.is_null()) {
            program(0).kill();
            forget(0);
            killed = true;
          }
          break;
        case Disturb::Cut: cut_connections(); break;
        case Disturb::Writer: {
          const auto files = files_of(from_root / "a" / name);
          if (!files.empty()) {
            auto it = files.begin();
            std::advance(it, static_cast<long>(gen() % files.size()));
            const fs::path p = it->first.empty() ? from_root / "a" / name : from_root / "a" / name / it->first;
            const std::string bytes = random_bytes(gen, it->second.size() + gen() % 2);
            write_text(p, bytes);
            rewritten[it->first] = bytes;
          }
          if (fs::is_directory(dest / name)) write_text(dest / name / "user-added.txt", "saved meanwhile");
          break;
        }
        case Disturb::Second:
          start(1, from_local, to_local, from_root / "b" / name, dest, mode, "b" + std::to_string(i));
          second = true;
          break;
      }
    }
    if (second) {
      // A start refused (its connection cut meanwhile) ends it too, without events.
      const Json line = program(1).next([&](const Json& j) {
        if (j.contains("id") && j["id"] == 2 && !j.value("ok", false)) return true;
        return j.value("channel", "") == "b" + std::to_string(i) && is_end(j["message"]);
      });
      end_b = line.is_null() ? Json() : line.contains("message") ? line["message"] : Json{{"type", "failed"}};
      EXPECT_FALSE(end_b.is_null()) << what << "the second program's job did not end";
    }
    const bool cut = std::find(disturbs.begin(), disturbs.end(), Disturb::Cut) != disturbs.end();
    if (cut) {
      forget(0);
      forget(1);
    }

    // A job said to be done holds its own bytes (a source rewritten meanwhile: the old or the new).
    auto holds = [&](const Json& end, const Files& before) {
      if (type_of(end) != "done") return;
      const fs::path made = end["created"][0].get<std::string>();
      const Files got = files_of(made);
      for (const auto& [rel, bytes] : got) {
        if (rel == "user-added.txt") continue;
        const auto b = before.find(rel);
        const auto r = rewritten.find(rel);
        const bool ok = (b != before.end() && b->second == bytes) || (r != rewritten.end() && r->second == bytes);
        EXPECT_TRUE(ok) << what << made / rel << " is not what was copied";
      }
      for (const auto& [rel, bytes] : before)
        if (!got.count(rel) && !end.contains("kept")) ADD_FAILURE() << what << made / rel << " is missing";
    };
    holds(end_a, before_a);
    holds(end_b, before_b);
    // No source of a move is gone unless a whole copy of it is in the destination.
    auto all_dest_bytes = [&] {
      std::multiset<std::string> out;
      for (const auto& p : regular_files_below(dest))
        if (!is_part(p)) out.insert(read_text(p));
      return out;
    };
    const auto there = all_dest_bytes();
    for (const auto& [top, before] : {std::pair{from_root / "a" / name, before_a}, std::pair{from_root / "b" / name, before_b}}) {
      for (const auto& [rel, bytes] : before) {
        const fs::path p = rel.empty() ? top : top / rel;
        if (fs::exists(p)) continue;
        const auto r = rewritten.find(rel);
        const bool copied = there.count(bytes) || (top == from_root / "a" / name && r != rewritten.end() && there.count(r->second));
        EXPECT_TRUE(copied) << what << p << " is gone from the source and nowhere in the destination";
        EXPECT_EQ(mode, "move") << what << p << " is gone from the source of a copy";
      }
    }
    // Nothing the jobs did not make is gone or changed.
    EXPECT_EQ(read_text(dest / "keep.txt"), "the user's") << what;
    EXPECT_EQ(read_text(dest / kLookAlike), "the user's too") << what;
    if (fs::exists(dest / name / "user-added.txt")) {
      EXPECT_EQ(read_text(dest / name / "user-added.txt"), "saved meanwhile") << what;
    }

    // The next job into the folder leaves nothing of the program's own there (a server's parts
    // count as left behind once nothing wrote them for an hour).
    if (!to_local) {
      for (auto& e : fs::directory_iterator(dest))
        if (is_part(e.path())) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    write_text(from_root / "next.txt", "next");
    own(from_root / "next.txt");
    start(0, from_local, to_local, from_root / "next.txt", dest, "copy", "n");
    const Json next = program(0).next([](const Json& j) { return j.value("channel", "") == "n" && is_end(j["message"]); });
    EXPECT_EQ(type_of(next.is_object() ? next["message"] : Json()), "done") << what << next;
    for (auto& e : fs::directory_iterator(dest))
      if (is_part(e.path())) ADD_FAILURE() << what << e.path() << " is left after the next job";
  }


 private:
  std::unique_ptr<CmdProcess> programs_[2];
  std::uint32_t sessions_[2] = {0, 0};
};

TEST_F(TransferStress, RandomSchedulesKeepEveryFileWhole) {
  const char* s = std::getenv("TV_STRESS_SEED");
  const char* n = std::getenv("TV_STRESS_SCHEDULES");
  const std::uint64_t seed = s ? std::strtoull(s, nullptr, 10) : std::random_device{}();
  const int schedules = n ? std::max(1, std::atoi(n)) : 24;
  for (int i = 0; i < schedules; ++i) {
    schedule(seed, i);
    if (HasFailure()) {
      std::cout << "TransferStress failed: TV_STRESS_SEED=" << seed << " (schedule " << i << ")\n";
      return;
    }
  }
  std::cout << schedules << " schedules with seed " << seed << "\n";
}

}  // namespace
}  // namespace tvtest
