// A pass killed at any moment (SIGKILL of a child process running it): after the service stored
// an upload whose answer never arrived, after a remote change was written locally, or anywhere
// else. The next passes reach the merge a run without crashes reaches, with nothing missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "support/sandbox.hpp"
#include "sync/engine/pass_child.hpp"

namespace {

namespace fs = std::filesystem;

using tvpeers::Fault;
using tvtest::SimDevice;

const std::string kItemsPut = "/api/desktop/sync/items/*";

class CrashConvergence : public tvtest::TwoDevicesTest {
 protected:
  std::string config(SimDevice& d) { return tvtest::read_text(d.ssh() / "config"); }
  std::size_t conflicts(SimDevice& d) {
    std::size_t n = 0;
    const tv::Json st = d.state();  // kept: a loop over a temporary's member reads freed memory
    for (const auto& item : st["items"]) n += item["status"] == "conflict" ? 1 : 0;
    return n;
  }
  // Clean passes until every device holds the same config and none has anything left to do.
  void converge(const std::vector<SimDevice*>& devices) {
    for (int round = 0; round < 4; ++round) {
      for (auto* d : devices) {
        d->restart();
        auto r = d->sync_now();
        ASSERT_TRUE(r) << d->name << ": " << tv::error_display(r.error());
      }
    }
  }
};

// Inserts `line` after the first line of the text (at_top) or before its last line.
std::string insert_line(const std::string& text, const std::string& line, bool at_top) {
  if (at_top) {
    const auto nl = text.find('\n');
    return text.substr(0, nl + 1) + line + "\n" + text.substr(nl + 1);
  }
  const auto last = text.rfind('\n', text.size() - 2);
  return text.substr(0, last + 1) + line + "\n" + text.substr(last + 1);
}

TEST_F(CrashConvergence, AKillWhileTheServiceHoldsTheStoredUploadsAnswerThenEditsInDifferentPlacesMerge) {
  tvtest::write_text(a->ssh() / "config", "Host one\n  Port 22\n  User me\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  ASSERT_EQ(config(*b), "Host one\n  Port 22\n  User me\n");

  tvtest::write_text(a->ssh() / "config", "Host one\n  Port 2222\n  User me\n");
  fake.add_fault("PUT", kItemsPut, Fault::hold());
  const pid_t pass = tvtest::spawn_pass(*a);
  ASSERT_GT(pass, 0);
  ASSERT_TRUE(fake.wait_held(1)) << "the upload reached the service";
  tvtest::kill_pass(pass);
  fake.release_held();
  a->restart();

  ASSERT_TRUE(b->sync_now());
  ASSERT_EQ(config(*b), "Host one\n  Port 2222\n  User me\n");
  tvtest::write_text(a->ssh() / "config", insert_line(config(*a), "Host ea1", true));
  tvtest::write_text(b->ssh() / "config", insert_line(config(*b), "Host eb2", false));

  converge({a.get(), b.get()});
  const std::string merged = "Host one\nHost ea1\n  Port 2222\nHost eb2\n  User me\n";
  EXPECT_EQ(config(*a), merged);
  EXPECT_EQ(config(*b), merged);
  EXPECT_EQ(conflicts(*a), 0u);
  EXPECT_EQ(conflicts(*b), 0u);
}

TEST_F(CrashConvergence, AKillAfterARemoteChangeWasWrittenLocallyThenEditsInDifferentPlacesMerge) {
  tvtest::write_text(a->ssh() / "config", "Host one\n  Port 22\n  User me\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  tvtest::write_text(a->ssh() / "config", "Host one\n  Port 2222\n  User me\n");
  ASSERT_TRUE(a->sync_now());

  // B's pass writes the change, then holds on an upload of its own (its known hosts) and is
  // killed there, before it saves state.json.
  tvtest::write_text(b->ssh() / "known_hosts", "example.org ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
  fake.add_fault("PUT", kItemsPut, Fault::hold());
  const pid_t pass = tvtest::spawn_pass(*b);
  ASSERT_TRUE(fake.wait_held(1));
  ASSERT_EQ(config(*b), "Host one\n  Port 2222\n  User me\n");
  tvtest::kill_pass(pass);
  fake.release_held();
  b->restart();

  tvtest::write_text(b->ssh() / "config", insert_line(config(*b), "Host eb2", false));
  tvtest::write_text(a->ssh() / "config", insert_line(config(*a), "Host ea1", true));
  ASSERT_TRUE(a->sync_now());
  converge({b.get(), a.get()});
  const std::string merged = "Host one\nHost ea1\n  Port 2222\nHost eb2\n  User me\n";
  EXPECT_EQ(config(*a), merged);
  EXPECT_EQ(config(*b), merged);
  EXPECT_EQ(conflicts(*b), 0u);
}

TEST_F(CrashConvergence, ThirtyKillsAtRandomMomentsOfPassesOnTwoComputersLoseNoEditAndAThirdGetsThemAll) {
  tvtest::write_text(a->ssh() / "config", "Host top\n  Port 1\nHost mid\n  Port 2\nHost bottom\n  Port 3\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());

  std::mt19937 rng(20);
  std::vector<std::string> added;
  int kills = 0;
  for (int i = 0; i < 80 && kills < 30; ++i) {
    SimDevice& d = i % 2 == 0 ? *a : *b;
    const std::string line = "Host " + d.name + "-" + std::to_string(i);
    tvtest::write_text(d.ssh() / "config", insert_line(config(d), line, &d == a.get()));
    added.push_back(line);
    // Killed once the fake has seen a random number of the pass's requests, a random instant
    // later; now and then the pass runs to its end.
    const std::size_t at = fake.request_count() + std::uniform_int_distribution<std::size_t>(1, 4)(rng);
    const auto jitter = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng));
    const bool let_finish = i % 7 == 6;
    const pid_t pass = tvtest::spawn_pass(d);
    ASSERT_GT(pass, 0);
    bool ended = false;
    while (!let_finish && fake.request_count() < at) {
      int status = 0;
      if (::waitpid(pass, &status, WNOHANG) == pass) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (let_finish) {
      EXPECT_EQ(tvtest::wait_pass(pass), 0);
    } else if (!ended) {
      std::this_thread::sleep_for(jitter);
      tvtest::kill_pass(pass);
      ++kills;
    }
  }
  ASSERT_GE(kills, 20);

  SimDevice c(fake, root / "c", "pc-c");
  ASSERT_TRUE(c.unlock(tvtest::kStrongPassword));
  converge({a.get(), b.get(), &c});
  const std::string on_a = config(*a);
  EXPECT_EQ(config(*b), on_a);
  EXPECT_EQ(config(c), on_a);
  std::size_t missing = 0;
  for (const auto& line : added) {
    if (on_a.find(line + "\n") == std::string::npos) {
      ++missing;
      ADD_FAILURE() << "missing after the kills: " << line;
    }
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(conflicts(*a) + conflicts(*b) + conflicts(c), 0u);
}

// A config with an include, as both computers start from.
const std::string kConfig = "Include extra\nHost top\n  Port 1\nHost mid\n  Port 2\nHost bottom\n  Port 3\n";
const std::string kExtra = "Host x1\n  Port 11\nHost x2\n  Port 12\n";

// Both files of a computer, with the lines added on it kept in `added`. A adds at the top, B at
// the bottom: places the two never share.
void add_line(SimDevice& d, bool at_top, const std::string& file, const std::string& line,
              std::vector<std::string>& added) {
  tvtest::write_text(d.ssh() / file, insert_line(tvtest::read_text(d.ssh() / file), line, at_top));
  added.push_back(line);
}

class KillAtStep : public CrashConvergence, public ::testing::WithParamInterface<const char*> {
 protected:
  // Both computers hold the same files, every line added is there, and nothing is in conflict.
  void expect_converged(const std::vector<std::string>& added, const std::string& what) {
    std::string all;
    for (const char* file : {"config", "extra"}) {
      all += tvtest::read_text(a->ssh() / file);
      EXPECT_EQ(tvtest::read_text(b->ssh() / file), tvtest::read_text(a->ssh() / file)) << what << ": " << file;
    }
    for (const auto& line : added) EXPECT_NE(all.find(line + "\n"), std::string::npos) << what << ": missing " << line;
    EXPECT_EQ(conflicts(*a), 0u) << what;
    EXPECT_EQ(conflicts(*b), 0u) << what;
  }
};

// B's pass merges the config (a write, then an upload) and receives the include (a write); it is
// killed where the step names, then both computers change other places of both files.
TEST_P(KillAtStep, ThenEditsInDifferentPlacesOnBothComputersMergeWithNothingMissing) {
  tvtest::write_text(a->ssh() / "config", kConfig);
  tvtest::write_text(a->ssh() / "extra", kExtra);
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  ASSERT_EQ(tvtest::read_text(b->ssh() / "extra"), kExtra);

  std::vector<std::string> added;
  add_line(*a, true, "config", "Host a-1", added);
  add_line(*a, true, "extra", "Host ax-1", added);
  ASSERT_TRUE(a->sync_now());
  add_line(*b, false, "config", "Host b-1", added);

  const pid_t pass = tvtest::spawn_pass(*b, {GetParam()});
  ASSERT_GT(pass, 0);
  ASSERT_TRUE(tvtest::wait_held(*b, pass)) << "the pass never reached " << GetParam();
  tvtest::kill_pass(pass);
  b->restart();

  add_line(*a, true, "config", "Host a-2", added);
  add_line(*a, true, "extra", "Host ax-2", added);
  add_line(*b, false, "config", "Host b-2", added);
  add_line(*b, false, "extra", "Host bx-2", added);
  // A's edits reach the service first: B's next pass meets them beside what it wrote.
  converge({a.get(), b.get()});
  expect_converged(added, std::string("killed at ") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KillAtStep,
                         ::testing::Values("scan", "journal:1", "write:1", "written:1", "journal:2", "write:2",
                                           "written:2", "journal:3", "upload:1", "uploaded:1", "journal:4",
                                           "save:1", "saved:1"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) c = c == ':' ? '_' : c;
                           return n;
                         });

// An upload the service stored without its answer arriving is taken as B's base by the next pass,
// which sends a later edit and is killed before that one goes out: the base it built on is not
// forgotten, and nothing ends in conflict.
TEST_F(KillAtStep, AKillAfterAnUnansweredUploadWasTakenAsTheBaseAndTheNextWasJournaled) {
  tvtest::write_text(a->ssh() / "config", kConfig);
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  std::vector<std::string> added;
  add_line(*b, false, "config", "Host b-1", added);
  fake.add_fault("PUT", kItemsPut, Fault::drop());
  ASSERT_FALSE(b->sync_now());
  add_line(*b, false, "config", "Host b-2", added);

  const pid_t pass = tvtest::spawn_pass(*b, {"upload:1"});
  ASSERT_TRUE(tvtest::wait_held(*b, pass));
  tvtest::kill_pass(pass);
  b->restart();
  add_line(*a, true, "config", "Host a-1", added);
  add_line(*b, false, "config", "Host b-3", added);
  converge({a.get(), b.get()});
  const std::string on_a = config(*a);
  EXPECT_EQ(config(*b), on_a);
  for (const auto& line : added) EXPECT_NE(on_a.find(line + "\n"), std::string::npos) << "missing " << line;
  EXPECT_EQ(conflicts(*a) + conflicts(*b), 0u);
}

// An earlier kill cut an append short, so the journal ends inside a line; B's next pass is
// killed after its writes. What it journaled after the torn line still counts, and the sync log
// names the journal once.
TEST_F(KillAtStep, ATornJournalLineCostsThatLineAloneAndTheLogNamesItOnce) {
  tvtest::write_text(a->ssh() / "config", kConfig);
  tvtest::write_text(a->ssh() / "extra", kExtra);
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  std::vector<std::string> added;
  add_line(*a, true, "config", "Host a-1", added);
  add_line(*a, true, "extra", "Host ax-1", added);
  ASSERT_TRUE(a->sync_now());
  add_line(*b, false, "config", "Host b-1", added);
  const fs::path journal = b->sync_dir() / "state.journal";
  {
    std::ofstream torn(journal, std::ios::app);
    torn << "{\"op\":\"sent\",\"id\":\"0b6a5b4e-1c1d-4a3e";
  }

  const pid_t pass = tvtest::spawn_pass(*b, {"written:2"});
  ASSERT_TRUE(tvtest::wait_held(*b, pass));
  tvtest::kill_pass(pass);
  b->restart();
  add_line(*a, true, "config", "Host a-2", added);
  add_line(*a, true, "extra", "Host ax-2", added);
  add_line(*b, false, "config", "Host b-2", added);
  add_line(*b, false, "extra", "Host bx-2", added);
  converge({a.get(), b.get()});
  expect_converged(added, "a torn journal");

  std::size_t named = 0;
  for (const auto& m : b->log_messages()) {
    if (m == "Sync journal " + journal.string() + ": 1 unreadable lines skipped") ++named;
  }
  EXPECT_EQ(named, 1u);
}

// The same kills, but B's files are as the killed pass left them when its next pass runs: the
// file holds exactly what was written, and A's newer edits next to it arrive meanwhile.
class KillAtStepUntouched : public KillAtStep {};

TEST_P(KillAtStepUntouched, ThenTheOtherComputersEditsNextToWhatWasWrittenMerge) {
  tvtest::write_text(a->ssh() / "config", kConfig);
  tvtest::write_text(a->ssh() / "extra", kExtra);
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  std::vector<std::string> added;
  add_line(*a, true, "config", "Host a-1", added);
  add_line(*a, true, "extra", "Host ax-1", added);
  ASSERT_TRUE(a->sync_now());
  add_line(*b, false, "config", "Host b-1", added);

  const pid_t pass = tvtest::spawn_pass(*b, {GetParam()});
  ASSERT_TRUE(tvtest::wait_held(*b, pass)) << "the pass never reached " << GetParam();
  tvtest::kill_pass(pass);
  b->restart();
  add_line(*a, true, "config", "Host a-2", added);
  add_line(*a, true, "extra", "Host ax-2", added);
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(conflicts(*b), 0u) << "killed at " << GetParam();
  add_line(*b, false, "config", "Host b-2", added);
  add_line(*b, false, "extra", "Host bx-2", added);
  converge({a.get(), b.get()});
  expect_converged(added, std::string("killed at ") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(AfterTheWrites, KillAtStepUntouched,
                         ::testing::Values("written:1", "journal:2", "written:2", "journal:3", "upload:1"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) c = c == ':' ? '_' : c;
                           return n;
                         });

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// Automatic sync on both computers (the background task with its watchers), each killed at a
// random point of its work; the computer killed has just had a line added while it held there.
// TV_SYNC_KILL_LOOPS, TV_SYNC_KILLS (per loop) and TV_SYNC_KILL_SEED make the bigger run.
TEST_F(KillAtStep, RandomKillsDuringAutomaticSyncOnTwoComputersLoseNoEdit) {
  const unsigned seed = env_number("TV_SYNC_KILL_SEED", 35);
  const unsigned loops = env_number("TV_SYNC_KILL_LOOPS", 1);
  const unsigned per_loop = env_number("TV_SYNC_KILLS", 10);
  tvtest::write_text(a->ssh() / "config", kConfig);
  tvtest::write_text(a->ssh() / "extra", kExtra);
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());

  std::mt19937 rng(seed);
  std::vector<std::string> added;
  unsigned total_missing = 0, total_conflicts = 0;
  for (unsigned loop = 0; loop < loops; ++loop) {
    std::map<SimDevice*, pid_t> running;
    std::map<std::string, int> held_points;
    auto start = [&](SimDevice& d) {
      tvtest::PassOptions o;
      o.hold_at = std::to_string(std::uniform_int_distribution<int>(1, 24)(rng));
      o.automatic = true;
      o.period = std::chrono::milliseconds(300);
      running[&d] = tvtest::spawn_pass(d, o);
    };
    start(*a);
    start(*b);
    for (unsigned kill = 0; kill < per_loop; ++kill) {
      SimDevice* held = nullptr;
      bool ended = false;
      ASSERT_TRUE(tvtest::wait_for([&] {
        for (auto& [d, pid] : running) {
          if (tvtest::held_at(*d)) {
            held = d;
            return true;
          }
          if (tvtest::pass_ended(pid)) return ended = true;
        }
        return false;
      }, std::chrono::seconds(60))) << "seed " << seed << ": no computer reached its point";
      ASSERT_FALSE(ended) << "seed " << seed << ": the background task ended";
      const std::string point = *tvtest::held_at(*held);
      ++held_points[point.substr(0, point.find(':'))];
      const bool on_a = held == a.get();
      const std::string line = std::string("Host ") + (on_a ? "a" : "b") + "-" + std::to_string(loop) + "-" +
                               std::to_string(kill);
      add_line(*held, on_a, kill % 3 == 2 ? "extra" : "config", line, added);
      tvtest::kill_pass(running[held]);
      start(*held);
    }
    for (auto& [d, pid] : running) tvtest::kill_pass(pid);

    converge({a.get(), b.get()});
    const std::string all = tvtest::read_text(a->ssh() / "config") + tvtest::read_text(a->ssh() / "extra");
    unsigned missing = 0;
    for (const auto& line : added) missing += all.find(line + "\n") == std::string::npos ? 1 : 0;
    const unsigned in_conflict = static_cast<unsigned>(conflicts(*a) + conflicts(*b));
    std::string points;
    for (const auto& [p, n] : held_points) points += " " + p + " " + std::to_string(n);
    std::printf("[ kills    ] loop %u of seed %u: %u kills (at%s), %zu edits, %u missing, %u in conflict\n", loop + 1,
                seed, per_loop, points.c_str(), added.size(), missing, in_conflict);
    total_missing += missing;
    total_conflicts += in_conflict;
    expect_converged(added, "seed " + std::to_string(seed) + ", loop " + std::to_string(loop + 1));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(total_missing, 0u) << "seed " << seed;
  EXPECT_EQ(total_conflicts, 0u) << "seed " << seed;
}

}  // namespace
