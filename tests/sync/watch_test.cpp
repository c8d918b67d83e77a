/*
 * Runs folder watchers over the fixture's temporary folders, and feeds batches to the sync
 * handler, to check which file changes end in a sync trigger. A watcher's callback stores each
 * batch in a list under a mutex, and the test polls that list for a path. A matched batch stays in
 * the list, so a test clears it before waiting for a second change to the same path. The last two
 * tests join the pieces: a sync write with the batch it causes, and watchers made by the ensure
 * call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app/files.hpp"
#include "support/sandbox.hpp"
#include "sync/records/local_write.hpp"
#include "sync/sync_fixture.hpp"
#include "sync/watch/debounced_watcher.hpp"
#include "sync/watch/sync_watchers.hpp"

namespace {

using tv::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects every batch a watcher delivers.
struct Batches {
  std::mutex mu;
  std::vector<tv::WatchBatch> got;
  void add(const tv::WatchBatch& b) {
    std::lock_guard lock(mu);
    got.push_back(b);
  }
  // Waits for a batch that names `p` and answers it.
  std::optional<tv::WatchBatch> wait_path(const fs::path& p) {
    // Stays empty when wait_for gives up, so callers check the answer before using it.
    std::optional<tv::WatchBatch> found;
    tvtest::wait_for([&] {
      std::lock_guard lock(mu);
      for (const auto& b : got) {
        if (std::find(b.paths.begin(), b.paths.end(), p) != b.paths.end()) {
          found = b;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  void clear() {
    std::lock_guard lock(mu);
    got.clear();
  }
};

class WatchTest : public tvtest::SyncFiles {
 protected:
  std::unique_ptr<tv::DebouncedWatcher> start(const fs::path& dir, bool recursive) {
    tv::DebouncedWatcher::Options o;
    o.recursive = recursive;
    o.debounce = 150ms;
    o.rearm_poll = 50ms;
    auto w = tv::DebouncedWatcher::start(dir, o, [this](const tv::WatchBatch& b) { batches.add(b); });
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // start the test goes on with a null watcher.
    EXPECT_TRUE(w);
    return w ? std::move(w).value() : nullptr;
  }
  // The callback writes here. Tests keep the watcher in a local variable, so it is destroyed
  // before this member.
  Batches batches;
};

TEST_F(WatchTest, SeesEditsRenamesOverAndNewSubfolders) {
  auto w = start(ssh, true);
  put(ssh / "config", "Host a\n");
  EXPECT_TRUE(batches.wait_path(ssh / "config"));
  batches.clear();
  // The atomic writer renames a temporary file over the target.
  ASSERT_TRUE(tv::write_file_atomic(ssh / "config", "Host b\n", 0600));
  auto b = batches.wait_path(ssh / "config");
  ASSERT_TRUE(b);
  batches.clear();
  // A folder made after the start is watched too, and so is one inside it.
  fs::create_directories(ssh / "config.d" / "deep");
  put(ssh / "config.d" / "deep" / "x", "Host x\n");
  EXPECT_TRUE(batches.wait_path(ssh / "config.d" / "deep" / "x"));
  batches.clear();
  // A second file, because the first could have been found by listing the new folder; this one
  // needs a watch on it.
  put(ssh / "config.d" / "deep" / "y", "Host y\n");
  EXPECT_TRUE(batches.wait_path(ssh / "config.d" / "deep" / "y"));
}

TEST_F(WatchTest, QuickEditsMakeOneBatch) {
  auto w = start(ssh, true);
  // The five writes follow each other without a pause, so they should all fall within the 150 ms
  // debounce.
  for (int i = 0; i < 5; ++i) put(ssh / "config", "Host " + std::to_string(i) + "\n");
  ASSERT_TRUE(batches.wait_path(ssh / "config"));
  // The watcher may still be adding batches while these are counted.
  std::lock_guard lock(batches.mu);
  const auto n = std::count_if(batches.got.begin(), batches.got.end(), [&](const tv::WatchBatch& b) {
    return std::find(b.paths.begin(), b.paths.end(), ssh / "config") != b.paths.end();
  });
  EXPECT_EQ(n, 1);
}

TEST_F(WatchTest, RecreatedFolderIsWatchedAgain) {
  auto w = start(ssh, true);
  fs::remove_all(ssh);
  // The removal is reported under the watched folder's own path. Waiting for it makes sure the
  // watcher has seen the loss before the folder returns.
  ASSERT_TRUE(batches.wait_path(ssh));
  fs::create_directories(ssh);
  put(ssh / "config", "Host again\n");
  EXPECT_TRUE(batches.wait_path(ssh / "config"));
  batches.clear();
  put(ssh / "id_new.pub", "ssh-ed25519 AAAA\n");
  EXPECT_TRUE(batches.wait_path(ssh / "id_new.pub"));
}

TEST_F(WatchTest, RecreatedFlatFolderReportsWhatItHolds) {
  auto w = start(data, false);
  fs::remove_all(data);
  ASSERT_TRUE(batches.wait_path(data));
  batches.clear();
  // The file is there before the folder is watched again: it still counts as changed.
  fs::create_directories(root / "staging");
  put(root / "staging" / "known_hosts", "h k\n");
  // The rename brings folder and file into place in one step, so no write ever happens inside the
  // watched folder.
  fs::rename(root / "staging", data);
  EXPECT_TRUE(batches.wait_path(data / "known_hosts"));
}

TEST_F(WatchTest, HandlerSkipsOwnWritesBackupsAndTemporaryFiles) {
  tv::OwnWrites own;
  int sent = 0;
  tv::SyncTriggerSend send = [&](tv::SyncTrigger t) {
    EXPECT_EQ(t, tv::SyncTrigger::FilesChanged);
    ++sent;
  };
  // Hands the handler a batch made by hand, with no watcher involved, and answers how many
  // triggers that one batch sent.
  auto handle = [&](tv::WatchFilter f, std::vector<fs::path> paths) {
    sent = 0;
    tv::WatchBatch b;
    b.paths = std::move(paths);
    tv::sync_watch_handler(f, own, send, b);
    return sent;
  };
  put(ssh / "config", "Host own\n");
  // The noted text equals what is on disk. The later edit changes only the disk, which is what
  // turns the same path into a change.
  tv::sync_note_own_write(own, ssh / "config", "Host own\n");
  EXPECT_EQ(handle(tv::watch_filter_any, {ssh / "config"}), 0);
  // Neither file is created here, so the paths alone must be enough to skip them.
  EXPECT_EQ(handle(tv::watch_filter_any, {ssh / ".ovd-backup" / "config-000000000000001",
                                          ssh / ".config.ovd-tmp-1-2"}),
            0);
  // Two real changes in one batch: one trigger.
  EXPECT_EQ(handle(tv::watch_filter_any, {ssh / "config", ssh / "id_a", ssh / "id_b"}), 1);
  // The user edits the file the sync wrote: a change.
  put(ssh / "config", "Host user\n");
  EXPECT_EQ(handle(tv::watch_filter_any, {ssh / "config"}), 1);
  // A remembered file that is gone counts as a change.
  fs::remove(ssh / "config");
  EXPECT_EQ(handle(tv::watch_filter_any, {ssh / "config"}), 1);
  // This filter wants the exact name: known_hosts.old does not pass as known_hosts.
  EXPECT_EQ(handle(tv::watch_filter_known_hosts, {data / "settings.json", data / "known_hosts.old"}), 0);
  EXPECT_EQ(handle(tv::watch_filter_known_hosts, {data / "known_hosts"}), 1);
  // A batch with errors and no paths sends nothing.
  tv::WatchBatch errors;
  errors.errors.push_back("queue overflow");
  sent = 0;
  tv::sync_watch_handler(tv::watch_filter_any, own, send, errors);
  EXPECT_EQ(sent, 0);
}

TEST_F(WatchTest, SyncWritesWakeNothingUserEditsDo) {
  // The writer's own write, as the watcher delivers it, sends nothing.
  auto w = start(ssh, true);
  tv::OwnWrites own;
  ASSERT_TRUE(tv::sync_local_write(folders, tv::SyncItemKind::SshConfig, "config", Json{{"text", "Host s\n"}},
                                   std::nullopt, false, own));
  auto b = batches.wait_path(ssh / "config");
  ASSERT_TRUE(b);
  int sent = 0;
  // The whole batch goes in, so any backup or temporary file the write left in it must be skipped
  // too.
  tv::sync_watch_handler(tv::watch_filter_any, own, [&](tv::SyncTrigger) { ++sent; }, *b);
  EXPECT_EQ(sent, 0);
  batches.clear();
  put(ssh / "config", "Host u\n");
  b = batches.wait_path(ssh / "config");
  ASSERT_TRUE(b);
  tv::sync_watch_handler(tv::watch_filter_any, own, [&](tv::SyncTrigger) { ++sent; }, *b);
  EXPECT_EQ(sent, 1);
}

TEST_F(WatchTest, EnsureCreatesWatchersOnceTheirFoldersExist) {
  fs::remove_all(ssh);
  auto own = std::make_shared<tv::OwnWrites>();
  std::atomic<int> triggers{0};
  // Declared after the counter, so the watchers are destroyed while the counter their callback
  // uses still exists.
  tv::SyncWatchers watchers;
  watchers.debounce = 150ms;
  auto send = [&](tv::SyncTrigger) { ++triggers; };
  tv::sync_watchers_ensure(watchers, folders, own, send);
  EXPECT_FALSE(watchers.ssh);
  ASSERT_TRUE(watchers.app_data);
  put(data / "known_hosts", "h k\n");
  // At least one, not exactly one: a single write may arrive as more than one batch.
  EXPECT_TRUE(tvtest::wait_for([&] { return triggers.load() >= 1; }));

  fs::create_directories(ssh);
  // The second call fills in the watcher that the first left empty for want of a folder.
  tv::sync_watchers_ensure(watchers, folders, own, send);
  ASSERT_TRUE(watchers.ssh);
  const int before = triggers.load();
  put(ssh / "config", "Host x\n");
  EXPECT_TRUE(tvtest::wait_for([&] { return triggers.load() > before; }));
}

}  // namespace
