// Another editor saving ~/.ssh/config (temporary file + rename) as fast as it can while the other
// computer changes a line and both sync: no save of the editor is ever replaced without a backup.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "support/sandbox.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using tvtest::SimDevice;

class OutsideEditor : public tvtest::TwoDevicesTest {};

TEST_F(OutsideEditor, ARapidEditorLosesNoSaveThatIsNotInABackup) {
  const fs::path config = a->ssh() / "config";
  tvtest::write_text(config, "Host base\n  Port 22\nHost keep\n  User me\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());

  // Each save adds one line to what the file holds at that moment.
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::thread editor([&] {
    const fs::path tmp = a->ssh() / ".config.editor-tmp";
    for (int n = 1; !stop; ++n) {
      std::string text = tvtest::read_text(config);
      text += "# save " + std::to_string(n) + "\n";
      tvtest::write_text(tmp, text);
      if (::rename(tmp.c_str(), config.c_str()) != 0) break;
      saves = n;
      // The pace of a person's editor with autosave, or a script: every few milliseconds.
      std::this_thread::sleep_for(std::chrono::microseconds(500 + (n * 7919) % 4000));
    }
  });
  for (int round = 1; round <= 20; ++round) {
    std::string text = tvtest::read_text(b->ssh() / "config");
    const auto at = text.find("  Port ");
    text.replace(at, text.find('\n', at) - at, "  Port " + std::to_string(2000 + round));
    tvtest::write_text(b->ssh() / "config", text);
    (void)b->sync_now();
    (void)a->sync_now();
  }
  stop = true;
  editor.join();
  ASSERT_GT(saves.load(), 20);

  std::string kept = tvtest::read_text(config);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(a->ssh() / ".ovd-backup", ec)) kept += tvtest::read_text(e.path());
  int lost = 0;
  for (int n = 1; n <= saves; ++n) {
    if (kept.find("# save " + std::to_string(n) + "\n") == std::string::npos) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << saves << " saves";
}

}  // namespace
