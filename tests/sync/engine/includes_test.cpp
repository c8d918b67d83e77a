// Config files read through Include: every file the directives name is an item of its own, as
// OpenSSH reads them all, well past the editor's cap on one load.
#include <gtest/gtest.h>

#include "ssh/config/config.hpp"
#include "support/sandbox.hpp"
#include "sync/engine/reconcile.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using tvtest::SimDevice;

class Includes : public tvtest::FakeServiceTest {};

TEST_F(Includes, AThousandIncludedFilesAllSyncToTheOtherComputer) {
  SimDevice a(fake, root / "a", "pc-a");
  SimDevice b(fake, root / "b", "pc-b");
  ASSERT_TRUE(a.setup());
  ASSERT_TRUE(b.unlock(tvtest::kStrongPassword));
  constexpr int kFiles = 1000;
  static_assert(kFiles > tv::kSshIncludeMaxFiles);
  tvtest::write_text(a.ssh() / "config", "Include config.d/*\n");
  fs::create_directories(a.ssh() / "config.d");
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "host-%04d", i);
    tvtest::write_text(a.ssh() / "config.d" / name, std::string("Host ") + name + "\n  Port 22\n");
  }
  auto up = a.sync_now();
  ASSERT_TRUE(up) << tv::error_display(up.error());
  ASSERT_TRUE(b.sync_now());
  int synced = 0;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "host-%04d", i);
    const fs::path p = b.ssh() / "config.d" / name;
    synced += fs::exists(p) && tvtest::read_text(p) == std::string("Host ") + name + "\n  Port 22\n";
  }
  EXPECT_EQ(synced, kFiles);
  for (const auto& m : a.log_messages()) EXPECT_EQ(m.find("left out"), std::string::npos) << m;
}

}  // namespace

namespace {

TEST_F(Includes, TheStatusSaysHowManyIncludedFilesAreBeyondTheCap) {
  SimDevice a(fake, root / "a", "pc-a");
  tvtest::write_text(a.ssh() / "config", "Include config.d/*\n");
  ASSERT_TRUE(a.setup());
  EXPECT_EQ(a.state()["includeCap"], nullptr) << "no Include beyond the cap: nothing to say";

  constexpr std::size_t kOver = 3;
  fs::create_directories(a.ssh() / "config.d");
  for (std::size_t i = 0; i < tv::kSyncIncludeMaxFiles + kOver; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "h%05zu", i);
    tvtest::write_text(a.ssh() / "config.d" / name, "Host x\n");
  }
  // The item list is computed again after a lock and an unlock; no pass is needed to know.
  ASSERT_TRUE(tvtest::run_async(tv::cmd_sync_lock(a.rt)));
  ASSERT_TRUE(a.unlock(tvtest::kStrongPassword));
  const auto cap = a.state()["includeCap"];
  ASSERT_TRUE(cap.is_object()) << cap.dump();
  EXPECT_EQ(cap["limit"], tv::kSyncIncludeMaxFiles);
  EXPECT_EQ(cap["leftOut"], kOver);
}

}  // namespace
