// Random schedules, each from a seed, of two or three computers of one account: edits in their own
// and now and then in the same places of ~/.ssh/config and an include, manual passes, automatic
// sync (the background task), an outside editor saving while a pass writes, the service failing
// (5xx, answers dropped after it stored an upload) and SIGKILLs at random points of the work.
// Then every computer syncs until nothing is left to do, and:
//   every line any computer added is in the final files, or in a conflict the user can see;
//   every version the user saved that the sync replaced is in a backup;
//   no conflict is left that the merge of its own three versions could have settled, and none
//   at all where no two computers ever edited the same place.
// A failing schedule prints its seed. TV_SYNC_STRESS_SEED and TV_SYNC_STRESS_RUNS make the
// bigger run:
//   TV_SYNC_STRESS_RUNS=200 build/tests/tessivar_sync_tests --gtest_filter='Seeds/SyncStress.*'
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "support/sandbox.hpp"
#include "sync/engine/pass_child.hpp"
#include "sync/merge/text_merge.hpp"

namespace {

namespace fs = std::filesystem;

using tvpeers::Fault;
using tvtest::SimDevice;

const std::string kItemsPut = "/api/desktop/sync/items/*";
const char* const kFiles[] = {"config", "extra"};

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// Each file has a zone per computer and one they share; a line is added right after its zone's
// head line, so that two computers' zones are always a stable line apart.
std::string start_text(const std::string& file) {
  std::string t = file == "config" ? "Include extra\n" : "";
  for (const char* zone : {"a", "b", "c", "shared"}) {
    t += "Host " + file + "-zone-" + zone + "\n  Port 22\n";
  }
  return t;
}

std::string insert_after_head(const std::string& text, const std::string& file, const std::string& zone,
                              const std::string& line) {
  const std::string head = "Host " + file + "-zone-" + zone + "\n";
  const auto at = text.find(head);
  if (at == std::string::npos) return text + line + "\n";
  return text.substr(0, at + head.size()) + line + "\n" + text.substr(at + head.size());
}

class SyncStress : public tvtest::TwoDevicesTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  struct Computer {
    SimDevice* d = nullptr;
    std::string zone;
    std::set<std::string> saved[2];  // versions of each file the user saved and never replaced
  };

  // The user's editor: reads the file, adds the line, saves through a temporary file and a
  // rename, after a last look that the file still holds what it read (as editors do).
  bool user_save(Computer& c, int file, const std::string& zone, const std::string& line, const fs::path& tmp) {
    const fs::path path = c.d->ssh() / kFiles[file];
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string before = tvtest::read_text(path);
      const std::string after = insert_after_head(before, kFiles[file], zone, line);
      tvtest::write_text(tmp, after);
      if (tvtest::read_text(path) != before) continue;
      if (::rename(tmp.c_str(), path.c_str()) != 0) return false;
      std::lock_guard lock(saved_mu);
      c.saved[file].erase(before);
      c.saved[file].insert(after);
      added.push_back(line);
      if (zone != c.zone) same_place[file] = true;
      return true;
    }
    return false;
  }

  void edit(Computer& c, std::mt19937& rng, bool crossing) {
    const int file = std::uniform_int_distribution<int>(0, 1)(rng);
    std::string zone = c.zone;
    if (crossing && std::uniform_int_distribution<int>(0, 3)(rng) == 0) zone = "shared";
    const std::string line = "Host " + c.zone + "-" + std::to_string(++edits);
    ASSERT_TRUE(user_save(c, file, zone, line, c.d->ssh() / ".editor-tmp"));
  }

  // A pass of the computer in a child killed at a random point of its work (or let finish), with
  // the background task now and then; an edit lands while it holds there.
  void killed_pass(Computer& c, std::mt19937& rng, bool automatic, bool crossing) {
    tvtest::PassOptions o;
    o.automatic = automatic;
    o.period = std::chrono::milliseconds(300);
    const bool finish = !automatic && std::uniform_int_distribution<int>(0, 4)(rng) == 0;
    if (!finish) o.hold_at = std::to_string(std::uniform_int_distribution<int>(1, automatic ? 20 : 12)(rng));
    const pid_t pid = tvtest::spawn_pass(*c.d, o);
    ASSERT_GT(pid, 0);
    if (finish) {
      (void)tvtest::wait_pass(pid);
    } else {
      if (tvtest::wait_held(*c.d, pid)) {
        if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) edit(c, rng, crossing);
        ++kills;
      }
      tvtest::kill_pass(pid);
    }
    c.d->restart();
  }

  // A manual pass, with an outside editor saving as fast as a script would while it runs.
  void pass_with_editor(Computer& c) {
    std::atomic<bool> stop{false};
    std::thread editor([&] {
      for (int n = 0; !stop && n < 200; ++n) {
        const std::string line = "Host " + c.zone + "-outside-" + std::to_string(++edits);
        if (!user_save(c, n % 2, c.zone, line, c.d->ssh() / ".outside-tmp")) break;
        std::this_thread::yield();
      }
    });
    (void)c.d->sync_now();
    stop = true;
    editor.join();
  }

  std::mutex saved_mu;
  std::vector<std::string> added;
  std::atomic<int> edits{0};
  bool same_place[2] = {false, false};
  int kills = 0;
};

TEST_P(SyncStress, RandomSchedulesConvergeWithEveryEditKeptOrInAVisibleConflict) {
  const unsigned seed = env_number("TV_SYNC_STRESS_SEED", 3500) + GetParam();
  std::printf("[ schedule ] seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const bool three = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
  // One schedule in three lets computers edit the same place.
  const bool crossing = seed % 3 == 0;
  const int steps = static_cast<int>(env_number("TV_SYNC_STRESS_STEPS", 30));

  for (const char* f : kFiles) tvtest::write_text(a->ssh() / f, start_text(f));
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  std::unique_ptr<SimDevice> c;
  std::vector<Computer> computers{{a.get(), "a", {}}, {b.get(), "b", {}}};
  if (three) {
    c = std::make_unique<SimDevice>(fake, root / "c", "pc-c");
    ASSERT_TRUE(c->unlock(tvtest::kStrongPassword));
    ASSERT_TRUE(c->sync_now());
    computers.push_back({c.get(), "c", {}});
  }
  for (auto& comp : computers) {
    for (int f = 0; f < 2; ++f) comp.saved[f].insert(tvtest::read_text(comp.d->ssh() / kFiles[f]));
  }

  std::map<std::string, int> done;
  for (int step = 0; step < steps; ++step) {
    Computer& comp = computers[std::uniform_int_distribution<std::size_t>(0, computers.size() - 1)(rng)];
    // The service fails the next upload now and then: a 503, or it stores it and the answer is lost.
    const int fault = std::uniform_int_distribution<int>(0, 7)(rng);
    if (fault == 0) fake.add_fault("PUT", kItemsPut, Fault::answer(503, R"({"error":{"code":"UNAVAILABLE"}})"));
    if (fault == 1) fake.add_fault("PUT", kItemsPut, Fault::drop());
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0:
      case 1:
      case 2: edit(comp, rng, crossing); ++done["edit"]; break;
      case 3:
      case 4: (void)comp.d->sync_now(); ++done["manual pass"]; break;
      case 5: pass_with_editor(comp); ++done["pass with an outside editor"]; break;
      case 6:
      case 7: killed_pass(comp, rng, false, crossing); ++done["killed pass"]; break;
      default: killed_pass(comp, rng, true, crossing); ++done["killed automatic sync"]; break;
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  fake.clear_faults();

  // Converge: clean passes on every computer until none has anything left to do.
  for (int round = 0; round < 5; ++round) {
    for (auto& comp : computers) {
      comp.d->restart();
      auto r = comp.d->sync_now();
      ASSERT_TRUE(r) << comp.d->name << ": " << tv::error_display(r.error());
    }
  }


  // The conflicts the user sees, with the three versions each shows.
  struct Shown {
    std::string local, remote, base;
  };
  std::vector<Shown> shown;
  bool any_conflict[2] = {false, false};
  std::string conflicts_seen;
  for (auto& comp : computers) {
    const tv::Json st = comp.d->state();
    for (const auto& item : st["items"]) {
      if (item["status"] != "conflict") continue;
      const std::string name = item["name"].get<std::string>();
      const int file = name == "config" ? 0 : 1;
      any_conflict[file] = true;
      auto view = tvtest::run_async(tv::cmd_sync_conflict(comp.d->rt, tvtest::item_id_of(*comp.d, "ssh_config", name)));
      ASSERT_TRUE(view) << tv::error_display(view.error());
      Shown s{(*view)["local"].get<std::string>(), (*view)["remote"].get<std::string>(),
              (*view)["base"].is_string() ? (*view)["base"].get<std::string>() : ""};
      conflicts_seen += comp.d->name + ": " + name + "\n--- base\n" + s.base + "--- local\n" + s.local +
                        "--- remote\n" + s.remote + "--- its sync log\n";
      for (const auto& m : comp.d->log_messages()) conflicts_seen += m + "\n";
      EXPECT_FALSE(tv::text_merge3(s.base, s.local, s.remote))
          << comp.d->name << ": " << name << " is left in conflict though its versions merge";
      shown.push_back(std::move(s));
    }
  }
  for (int f = 0; f < 2; ++f) {
    EXPECT_TRUE(!any_conflict[f] || same_place[f]) << kFiles[f] << " is in conflict, yet no two computers "
                                                    << "edited the same place\n" << conflicts_seen;
  }

  std::string schedule;
  for (const auto& [what, n] : done) schedule += " " + what + " " + std::to_string(n);
  std::printf("[ schedule ] seed %u: %zu computers,%s; %d kills, %zu edits%s, %zu conflicts left\n", seed,
              computers.size(), schedule.c_str(), kills, added.size(), crossing ? " (same places too)" : "",
              shown.size());

  // Every line added: in every computer's final files, or in a conflict shown.
  std::size_t missing = 0;
  for (const auto& line : added) {
    bool everywhere = true;
    for (auto& comp : computers) {
      const std::string all = tvtest::read_text(comp.d->ssh() / "config") + tvtest::read_text(comp.d->ssh() / "extra");
      everywhere = everywhere && all.find(line + "\n") != std::string::npos;
    }
    bool in_conflict = false;
    for (const auto& s : shown) {
      in_conflict = in_conflict || (s.local + s.remote).find(line + "\n") != std::string::npos;
    }
    if (!everywhere && !in_conflict) {
      ++missing;
      ADD_FAILURE() << "lost: " << line;
    }
  }
  EXPECT_EQ(missing, 0u);

  // Every version the user saved and the sync replaced is in a backup.
  for (auto& comp : computers) {
    std::set<std::string> kept;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(comp.d->ssh() / ".ovd-backup", ec)) {
      kept.insert(tvtest::read_text(e.path()));
    }
    for (int f = 0; f < 2; ++f) {
      const std::string now = tvtest::read_text(comp.d->ssh() / kFiles[f]);
      for (const auto& v : comp.saved[f]) {
        EXPECT_TRUE(v == now || kept.count(v)) << comp.d->name << ": a saved " << kFiles[f]
                                               << " was replaced without a backup:\n" << v;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncStress, ::testing::Range(0u, env_number("TV_SYNC_STRESS_RUNS", 3)));

}  // namespace
