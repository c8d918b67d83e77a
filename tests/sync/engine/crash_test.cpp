// A pass killed at any moment (SIGKILL of a child process running it): after the service stored
// an upload whose answer never arrived, after a remote change was written locally, or anywhere
// else. The next passes reach the merge a run without crashes reaches, with nothing missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

}  // namespace
