// Transfer jobs on the local disk, through the dispatcher as the page starts them: the event
// sequences, free names, into-itself, links and modes, renames, the cross-device move,
// cancelling, and what a failure leaves behind.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "fs/watch.hpp"
#include "ssh/state.hpp"
#include "transfer/job.hpp"
#include "transfer/local_tree.hpp"
#include "transfer/transfer_support.hpp"

namespace tvtest {
namespace {

using tv::Json;

class LocalTransfer : public TransferTestOf<Sandbox> {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    src = fs::canonical(root) / "src";
    dst = fs::canonical(root) / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
  }
  void TearDown() override {
    for (auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    Sandbox::TearDown();
  }

  std::vector<Json> copy(std::vector<std::string> sources, const fs::path& to, const std::string& mode = "copy",
                         JobEvents::Hook hook = {}) {
    return run_transfer(transfer_request(local_place(), local_place(), std::move(sources), to.string(), mode),
                        std::move(hook));
  }
  std::string s(const std::string& rel) const { return (src / rel).string(); }

  // A small tmpfs of our own (root only).
  bool mount_tmpfs(const fs::path& at, const std::string& size) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
    mounts_.push_back(at);
    return true;
  }

  static std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
  }

  fs::path src, dst;
  std::vector<fs::path> mounts_;
};

TEST_F(LocalTransfer, TransfersIsRegisteredAfterTheSshSessions) {
  const auto order = app().states.order();
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], std::type_index(typeid(tv::Watchers)));
  EXPECT_EQ(order[1], std::type_index(typeid(tv::SshState)));
  EXPECT_EQ(order[2], std::type_index(typeid(tv::Transfers)));
}

TEST_F(LocalTransfer, JobIdsCountFromOneAndCancellingAnUnknownIdIsNoError) {
  write_text(src / "a", "A");
  JobEvents first, second;
  auto a = start_transfer(transfer_request(local_place(), local_place(), {s("a")}, dst.string()), first);
  auto b = start_transfer(transfer_request(local_place(), local_place(), {s("a")}, dst.string()), second);
  EXPECT_EQ(a.value, 1);
  EXPECT_EQ(b.value, 2);
  first.wait_end();
  second.wait_end();
  EXPECT_FALSE(transfers()->running(1));
  for (int id : {1, 2, 77}) {
    auto c = call("transfer_cancel", {{"id", id}});
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.value.is_null());
  }
}

TEST_F(LocalTransfer, ARequestOfTheWrongShapeStartsNothing) {
  JobEvents ev;
  for (Json bad : {Json{{"from", local_place()}, {"to", local_place()}, {"sources", Json::array()}, {"mode", "copy"}},
                   transfer_request(local_place(), {{"kind", "ftp"}}, {}, dst.string()),
                   transfer_request(local_place(), {{"kind", "sftp"}}, {}, dst.string()),
                   transfer_request(local_place(), {{"kind", "sftp"}, {"sessionId", -1}}, {}, dst.string()),
                   transfer_request(local_place(), local_place(), {}, dst.string(), "sync")}) {
    auto a = start_transfer(bad, ev);
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_TRUE(a.value.is_string()) << a.value;
  }
  EXPECT_TRUE(ev.events().empty());
  // No id was spent.
  write_text(src / "a", "A");
  EXPECT_EQ(start_transfer(transfer_request(local_place(), local_place(), {s("a")}, dst.string()), ev).value, 1);
  ev.wait_end();
}

TEST_F(LocalTransfer, ACopyTakesTheFirstFreeName) {
  write_text(src / "a.txt", "new");
  // An hour old, as files mostly are: one written this instant is read a second time.
  fs::last_write_time(src / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_text(dst / "a.txt", "old");
  write_text(dst / "a (2).txt", "old 2");
  auto ev = copy({s("a.txt")}, dst);
  ASSERT_EQ(types_of(ev), (std::vector<std::string>{"scanned", "progress", "done"}));
  EXPECT_EQ(ev[0], (Json{{"type", "scanned"}, {"totalBytes", 3}, {"totalFiles", 1}}));
  EXPECT_EQ(ev[1], (Json{{"type", "progress"}, {"doneBytes", 3}, {"doneFiles", 1}, {"current", "a.txt"}}));
  EXPECT_EQ(ev[2], (Json{{"type", "done"}, {"created", {(dst / "a (3).txt").string()}}, {"skipped", 0}}));
  EXPECT_EQ(read_text(dst / "a (3).txt"), "new");
  EXPECT_EQ(read_text(dst / "a.txt"), "old");
  EXPECT_EQ(read_text(dst / "a (2).txt"), "old 2");
}

TEST_F(LocalTransfer, AnEmptyListStillEndsWithItsEvents) {
  EXPECT_EQ(copy({}, dst), (std::vector<Json>{
                               {{"type", "scanned"}, {"totalBytes", 0}, {"totalFiles", 0}},
                               {{"type", "progress"}, {"doneBytes", 0}, {"doneFiles", 0}, {"current", ""}},
                               {{"type", "done"}, {"created", Json::array()}, {"skipped", 0}},
                           }));
  EXPECT_EQ(copy({}, dst, "move"), (std::vector<Json>{
                                       {{"type", "progress"}, {"doneBytes", 0}, {"doneFiles", 0}, {"current", ""}},
                                       {{"type", "done"}, {"created", Json::array()}, {"skipped", 0}},
                                   }));
}

TEST_F(LocalTransfer, AFolderNeverGoesIntoItself) {
  fs::create_directories(src / "b/sub");
  fs::create_directories(src / "bc");
  write_text(src / "b/f", "F");
  for (const auto& mode : {"copy", "move"}) {
    for (const fs::path& into : {src / "b/sub", src / "b"}) {
      auto ev = copy({s("b")}, into, mode);
      EXPECT_EQ(ev, (std::vector<Json>{{{"type", "failed"},
                                        {"error",
                                         {{"kind", "intoItself"},
                                          {"message", "a folder cannot be copied or moved into itself: " + s("b")}}}}}))
          << mode << " " << into;
    }
    // Through a link to the folder as well: the test compares canonical paths.
    fs::create_directory_symlink(src / "b", root / "via");
    EXPECT_EQ(error_of(copy({s("b")}, root / "via/sub", mode))["kind"], "intoItself");
    fs::remove(root / "via");
  }
  // A sibling that only begins with the same letters is somewhere else.
  auto ev = copy({s("b")}, src / "bc");
  EXPECT_EQ(ev.back()["created"], Json::array({s("bc/b")}));
  EXPECT_EQ(read_text(src / "bc/b/f"), "F");
  // A file copied into its own folder gets a second name.
  ev = copy({s("b/f")}, src / "b");
  EXPECT_EQ(ev.back()["created"], Json::array({s("b/f (2)")}));
}

TEST_F(LocalTransfer, ATreeIsCopiedWithItsLinksAndWithoutWideningModes) {
  ::umask(022);
  fs::create_directories(src / "top/sub/deep");
  write_text(src / "top/key", "private");
  ::chmod((src / "top/key").c_str(), 0600);
  const std::string big = random_bytes(1536 * 1024 + 17, 1);
  write_text(src / "top/sub/deep/big.bin", big);
  ::chmod((src / "top/sub/deep/big.bin").c_str(), 0640);
  write_text(src / "top/sub/B", "");
  fs::create_symlink("../key", src / "top/sub/rel");
  fs::create_symlink("/nowhere/at/all", src / "top/sub/dangling");

  auto ev = copy({s("top")}, dst);
  ASSERT_EQ(ev.front()["type"], "scanned");
  EXPECT_EQ(ev.front()["totalFiles"], 3);
  EXPECT_EQ(ev.front()["totalBytes"], 7 + big.size());
  EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {(dst / "top").string()}}, {"skipped", 0}}));
  const Json& last = ev[ev.size() - 2];
  EXPECT_EQ(last["doneBytes"], 7 + big.size());
  EXPECT_EQ(last["doneFiles"], 3);

  EXPECT_EQ(read_text(dst / "top/key"), "private");
  EXPECT_EQ(file_mode(dst / "top/key"), 0600u);
  EXPECT_TRUE(read_text(dst / "top/sub/deep/big.bin") == big);
  EXPECT_EQ(file_mode(dst / "top/sub/deep/big.bin"), 0640u);
  EXPECT_EQ(fs::read_symlink(dst / "top/sub/rel"), "../key");
  EXPECT_EQ(fs::read_symlink(dst / "top/sub/dangling"), "/nowhere/at/all");
  EXPECT_TRUE(fs::exists(dst / "top/sub/B"));
  // The source is untouched by a copy.
  EXPECT_TRUE(fs::exists(src / "top/sub/deep/big.bin"));
}

TEST_F(LocalTransfer, AFolderMovedWithinOneFileSystemIsRenamed) {
  fs::create_directories(src / "top/sub");
  write_text(src / "top/sub/f", "F");
  write_text(src / "loose.txt", "L");
  write_text(dst / "loose.txt", "taken");
  struct stat before {};
  ::lstat(s("top").c_str(), &before);
  auto ev = copy({s("top"), s("loose.txt")}, dst, "move");
  EXPECT_EQ(ev, (std::vector<Json>{{{"type", "progress"}, {"doneBytes", 0}, {"doneFiles", 0}, {"current", ""}},
                                   {{"type", "done"},
                                    {"created", {(dst / "top").string(), (dst / "loose (2).txt").string()}},
                                    {"skipped", 0}}}));
  struct stat after {};
  ::lstat((dst / "top").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(src / "top"));
  EXPECT_EQ(read_text(dst / "loose (2).txt"), "L");
  EXPECT_EQ(read_text(dst / "loose.txt"), "taken");
}

TEST_F(LocalTransfer, MovingAnItemIntoTheFolderThatHoldsItChangesNothing) {
  write_text(dst / "here.txt", "H");
  auto ev = copy({(dst / "here.txt").string()}, dst, "move");
  EXPECT_EQ(ev.back()["created"], Json::array({(dst / "here.txt").string()}));
  EXPECT_EQ(read_text(dst / "here.txt"), "H");
  EXPECT_FALSE(fs::exists(dst / "here (2).txt"));
}

TEST_F(LocalTransfer, AMoveToAnotherFileSystemIsCopiedThenRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path other = fs::canonical(root) / "other";
  ASSERT_TRUE(mount_tmpfs(other, "16m"));
  fs::create_directories(src / "top/sub");
  const std::string data = random_bytes(700 * 1024, 2);
  write_text(src / "top/sub/data", data);
  fs::create_symlink("data", src / "top/sub/link");
  write_text(src / "f.txt", "F");
  write_text(other / "already.txt", "A");

  auto ev = copy({(other / "already.txt").string(), s("top"), s("f.txt")}, other, "move");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front(), (Json{{"type", "scanned"}, {"totalBytes", data.size() + 1}, {"totalFiles", 2}}));
  EXPECT_EQ(ev.back(), (Json{{"type", "done"},
                             {"created",
                              {(other / "already.txt").string(), (other / "top").string(), (other / "f.txt").string()}},
                             {"skipped", 0}}));
  EXPECT_TRUE(read_text(other / "top/sub/data") == data);
  EXPECT_EQ(fs::read_symlink(other / "top/sub/link"), "data");
  EXPECT_EQ(read_text(other / "f.txt"), "F");
  EXPECT_EQ(read_text(other / "already.txt"), "A");
  EXPECT_FALSE(fs::exists(src / "top"));
  EXPECT_FALSE(fs::exists(src / "f.txt"));
}

// A local write sets the file's time before its bytes: a file opened in between is read with
// the old bytes though its time is already the new one, and nothing tells afterwards (the hook
// plays that write: new bytes, the time it had). A copy of a file that recent fails instead of
// "done" with the old bytes, and a move keeps its source.
TEST_F(LocalTransfer, AFileRewrittenAsItIsOpenedIsSeenAsChanged) {
  const bool other_fs = ::geteuid() == 0;
  const fs::path other = fs::canonical(root) / "other";
  if (other_fs) {
    ASSERT_TRUE(mount_tmpfs(other, "4m"));
  }
  for (const std::string mode : {"copy", "move"}) {
    // Within one file system a move is a rename: nothing is read.
    if (mode == "move" && !other_fs) continue;
    SCOPED_TRACE(mode);
    const fs::path from = src / (mode + ".txt");
    const fs::path to = (other_fs && mode == "move" ? other : dst) / mode;
    fs::create_directories(to);
    write_text(from, random_bytes(64 * 1024, 70));
    const std::string second = random_bytes(64 * 1024, 71);
    tv::transfer_hooks().file_copied = [&](const std::string&) {
      const auto was = fs::last_write_time(from);
      std::fstream f(from, std::ios::in | std::ios::out | std::ios::binary);
      f.write(second.data(), static_cast<std::streamsize>(second.size()));
      f.close();
      fs::last_write_time(from, was);
    };
    auto ev = copy({from.string()}, to, mode);
    tv::transfer_hooks() = {};
    EXPECT_EQ(error_of(ev), (Json{{"kind", "io"}, {"message", from.string() + ": changed while it was being copied"}}));
    EXPECT_TRUE(fs::is_empty(to));
    EXPECT_TRUE(read_text(from) == second);
  }
}

// Some file systems (network and FUSE ones) have no exclusive rename: renameat2 answers EINVAL.
// A move within one of them still ends whole, through the copy and removal it falls back to, and
// a copy still gets its name.
TEST_F(LocalTransfer, WithoutExclusiveRenameAMoveAndACopyStillEndWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::create_directories(src / "top/sub");
  write_text(src / "top/sub/data", "D");
  write_text(src / "f.txt", "F");
  ::setenv("LD_PRELOAD", TV_NO_EXCLUSIVE_RENAME, 1);
  EXPECT_EXIT(
      {
        ::unsetenv("LD_PRELOAD");  // not for the children this process starts
        auto moved = copy({s("top")}, dst, "move");
        if (moved.empty() || moved.back()["type"] != "done") {
          std::fprintf(stderr, "move: %s\n", moved.empty() ? "no events" : moved.back().dump().c_str());
          std::_Exit(1);
        }
        if (read_text(dst / "top/sub/data") != "D" || fs::exists(src / "top")) std::_Exit(2);
        auto copied = copy({s("f.txt")}, dst, "copy");
        if (copied.empty() || copied.back()["type"] != "done") {
          std::fprintf(stderr, "copy: %s\n", copied.empty() ? "no events" : copied.back().dump().c_str());
          std::_Exit(3);
        }
        if (read_text(dst / "f.txt") != "F" || read_text(src / "f.txt") != "F") std::_Exit(4);
        for (auto& e : fs::recursive_directory_iterator(dst))
          if (e.path().filename().string().starts_with(".tessivar-part-")) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
}

// Some file systems (vfat, exfat, some network and FUSE ones) make no unnamed file: a part is
// made under a drawn name and then locked; some of them have no exclusive rename either. A real
// program there, killed with its part made, leaves it for the next job into the folder to clear,
// and a user's file named like a part stays; a copy and a move there still end whole.
TEST_F(LocalTransfer, WithoutUnnamedFilesThePartOfAKilledCopyIsClearedByTheNextJob) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
  // The programs keep what they write of their own out of the test's HOME.
  const fs::path cmd_home = root / "cmd-home";
  fs::create_directories(cmd_home);
  auto start = [&](CmdProcess& cmd, int id, const fs::path& source, const fs::path& to, const std::string& mode) {
    cmd.send({{"id", id}, {"cmd", "transfer_start"},
              {"args", {{"request", transfer_request(local_place(), local_place(), {source.string()}, to.string(), mode)},
                        {"onEvent", {{"$channel", "t" + std::to_string(id)}}}}}});
  };
  auto end_of = [](CmdProcess& cmd, int id) {
    return cmd.next([&](const Json& j) {
      if (j.value("channel", "") != "t" + std::to_string(id)) return false;
      const std::string type = j["message"]["type"];
      return type == "done" || type == "failed";
    })["message"];
  };
  const struct {
    std::string name, preload;
  } cases[] = {
      {"no-tmpfile", TV_NO_TMPFILE},
      {"no-tmpfile-no-exclusive-rename", std::string(TV_NO_TMPFILE) + ":" + TV_NO_EXCLUSIVE_RENAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = src / c.name, to = dst / c.name, held = root / (c.name + ".held");
    fs::create_directories(from / "top/sub");
    fs::create_directories(to);
    write_text(from / "big.bin", random_bytes(4 << 20, 80));
    const std::string bytes = random_bytes(1 << 20, 81);
    write_text(from / "b.bin", bytes);
    write_text(from / "top/sub/data", "D");
    const fs::path users = to / ".tessivar-part-0123456789abcdef";
    write_text(users, "the user's own");
    auto parts = [&] {
      std::set<std::string> out;
      for (auto& e : fs::recursive_directory_iterator(to))
        if (e.path() != users && e.path().filename().string().starts_with(".tessivar-part-"))
          out.insert(e.path().string());
      return out;
    };

    {
      CmdProcess killed(cmd_home.string(),
                        {{"LD_PRELOAD", c.preload}, {"TV_HOLD_AT", "part"}, {"TV_HOLD_REPORT", held.string()}});
      start(killed, 1, from / "big.bin", to, "copy");
      ASSERT_TRUE(wait_for([&] { return fs::exists(held); }, std::chrono::seconds(60))) << "the copy made no part";
      ASSERT_EQ(parts().size(), 1u);
      // While its job lives, a cleaner leaves the part alone.
      auto dir = tv::local_open_dir_nofollow(to.string(), O_RDONLY);
      ASSERT_TRUE(dir);
      EXPECT_EQ(tv::local_clear_abandoned_parts(dir->get()), 0u);
      EXPECT_EQ(parts().size(), 1u);
      killed.kill();
    }
    EXPECT_EQ(parts().size(), 1u) << "the killed copy left no part to clear";

    CmdProcess next(cmd_home.string(), {{"LD_PRELOAD", c.preload}});
    start(next, 2, from / "b.bin", to, "copy");
    const Json copied = end_of(next, 2);
    EXPECT_EQ(copied.value("type", ""), "done") << copied;
    EXPECT_EQ(read_text(to / "b.bin"), bytes);
    EXPECT_EQ(parts(), std::set<std::string>());
    EXPECT_EQ(read_text(users), "the user's own");
    EXPECT_FALSE(fs::exists(to / "big.bin"));

    // Onto another file system where one can be had, so that the move is a copy and a removal.
    const fs::path other = to / "other";
    if (!mount_tmpfs(other, "16m")) fs::create_directories(other);
    start(next, 3, from / "top", other, "move");
    const Json moved = end_of(next, 3);
    EXPECT_EQ(moved.value("type", ""), "done") << moved;
    EXPECT_EQ(read_text(other / "top/sub/data"), "D");
    EXPECT_FALSE(fs::exists(from / "top"));
    EXPECT_EQ(parts(), std::set<std::string>());
  }
}

// A part a killed program left (its lock gone with it) is cleared by the next copy into its
// folder; a part another job is still writing (its lock held) stays, and so does a user's file
// that is only named like a part.
TEST_F(LocalTransfer, ACopyClearsOnlyPartsThatNoJobHoldsAndThatTheProgramMade) {
  write_text(src / "notes.txt", "N");
  fs::create_directories(src / "folder");
  write_text(src / "folder/inside", "I");
  // Into the folder a file or a folder is copied into; the probe a killed move leaves is such a part too.
  for (const std::string name : {"notes.txt", "folder"}) {
    SCOPED_TRACE(name);
    tv::LocalTree at((dst / name).string());
    auto abandoned = tv::local_create_part(at, {}, 0600);
    auto held = tv::local_create_part(at, {}, 0600);
    ASSERT_TRUE(abandoned && held);
    const std::string abandoned_name = abandoned->name;
    abandoned->fd.reset();  // the program that wrote it is gone, and its lock with it
    abandoned->hold.reset();
    write_text(dst / ".tessivar-part-fb841482a2b14a26", "the user's own");
    auto ev = copy({s(name)}, dst);
    EXPECT_EQ(ev.back()["created"], Json::array({(dst / name).string()})) << ev.back();
    EXPECT_FALSE(fs::exists(dst / abandoned_name));
    EXPECT_TRUE(fs::exists(dst / held->name));
    EXPECT_EQ(read_text(dst / ".tessivar-part-fb841482a2b14a26"), "the user's own");
  }
  EXPECT_EQ(read_text(dst / "notes.txt"), "N");
  EXPECT_EQ(read_text(dst / "folder/inside"), "I");
}

// A folder moved into its own subfolder reached through a bind mount: the rename crosses a
// mount, so the move is a copy and a removal, which the probe refuses as for two places.
TEST_F(LocalTransfer, AMoveIntoItsOwnSubfolderThroughABindMountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  fs::create_directories(src / "photos/2024");
  write_text(src / "photos/a.jpg", "A");
  write_text(src / "photos/2024/b.jpg", "B");
  fs::create_directories(dst / "bound");
  ASSERT_EQ(::mount((src / "photos/2024").c_str(), (dst / "bound").c_str(), nullptr, MS_BIND, nullptr), 0);
  mounts_.push_back(dst / "bound");
  auto ev = copy({s("photos")}, dst / "bound", "move");
  EXPECT_EQ(error_of(ev), (Json{{"kind", "intoItself"},
                                {"message", "a folder cannot be copied or moved into itself: " + s("photos")}}));
  EXPECT_EQ(read_text(src / "photos/a.jpg"), "A");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(src / "photos/2024")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"b.jpg"});
}

// A file named like a part is a file like any other: copied with its tree, moved to another
// file system and removed from the source only once its copy is there, and never taken away
// when a file of the name it looks like is copied beside it (the name is the one earlier
// versions wrote notes.txt under).
TEST_F(LocalTransfer, AFileNamedLikeAPartIsCopiedLikeAnyOther) {
  const std::string look_alike = ".tessivar-part-fb841482a2b14a26";
  fs::create_directories(src / "tree");
  write_text(src / "tree/notes.txt", "notes");
  write_text(src / "tree" / look_alike, "looks like a part");
  std::vector<std::pair<std::string, fs::path>> cases = {{"copy", dst}};
  if (::geteuid() == 0) {
    ASSERT_TRUE(mount_tmpfs(fs::canonical(root) / "other", "16m"));
    cases.push_back({"move", fs::canonical(root) / "other"});
  }
  for (const auto& [mode, to] : cases) {
    SCOPED_TRACE(mode);
    auto ev = copy({s("tree")}, to, mode);
    ASSERT_EQ(ev.back()["type"], "done") << ev.back();
    EXPECT_EQ(read_text(to / "tree" / look_alike), "looks like a part");
    EXPECT_EQ(read_text(to / "tree/notes.txt"), "notes");
    EXPECT_EQ(fs::exists(src / "tree"), mode == "copy");
  }
}

TEST_F(LocalTransfer, CancellingInsideAFileRemovesOnlyThatSourcesCopy) {
  write_text(src / "small.txt", "small");
  {
    // Large enough that copying it takes longer than the first progress report.
    std::ofstream(src / "big").close();
    fs::resize_file(src / "big", 1ull << 30);
  }
  bool cut = false;
  auto ev = copy({s("small.txt"), s("big")}, dst, "copy", [&](const Json& e) {
    if (!cut && e["type"] == "progress" && e["current"] == "big" && e["doneFiles"] == 1) {
      cut = true;
      transfers()->cancel(1);
    }
  });
  ASSERT_TRUE(cut) << "no progress came during the large file";
  EXPECT_EQ(ev.front()["type"], "scanned");
  EXPECT_EQ(ev.back(),
            (Json{{"type", "failed"}, {"error", {{"kind", "cancelled"}, {"message", "cancelled by the user"}}}}));
  EXPECT_EQ(read_text(dst / "small.txt"), "small");
  EXPECT_FALSE(fs::exists(dst / "big"));
  EXPECT_FALSE(transfers()->running(1));
}

TEST_F(LocalTransfer, APipeInsideASourceFailsTheJobBeforeAnythingIsWritten) {
  fs::create_directories(src / "top");
  write_text(src / "top/a.txt", "A");
  ASSERT_EQ(::mkfifo((src / "top/z.fifo").c_str(), 0600), 0);
  auto ev = copy({s("top")}, dst);
  EXPECT_EQ(ev, (std::vector<Json>{{{"type", "failed"},
                                    {"error",
                                     {{"kind", "unsupported"},
                                      {"message", "unsupported file type: " + s("top/z.fifo")}}}}}));
  EXPECT_TRUE(fs::is_empty(dst));
}

TEST_F(LocalTransfer, BadDestinationsAndSourcesFailBeforeAnythingIsWritten) {
  write_text(src / "a", "A");
  write_text(root / "plain", "");
  struct Case {
    std::string dest;
    std::vector<std::string> sources;
    std::string kind;
    std::string message_start;
  };
  const std::string canon = fs::canonical(root).string();
  const std::vector<Case> cases = {
      {"rel/dir", {s("a")}, "invalidPath", "path must be absolute: rel/dir"},
      {"", {s("a")}, "invalidPath", "path must be absolute: "},
      {canon + "/missing", {s("a")}, "notFound", canon + "/missing: "},
      {canon + "/plain", {s("a")}, "notADirectory", "not a folder: " + canon + "/plain"},
      {dst.string(), {s("gone"), s("a")}, "notFound", s("gone") + ": "},
      {dst.string(), {s("a"), "rel"}, "invalidPath", "path must be absolute: rel"},
      {dst.string(), {"/"}, "invalidName", "invalid name: /"},
      {dst.string(), {s("a/..")}, "invalidName", "invalid name: "},
  };
  for (const auto& c : cases) {
    auto ev = copy(c.sources, c.dest);
    ASSERT_EQ(types_of(ev), std::vector<std::string>{"failed"}) << c.dest;
    EXPECT_EQ(ev[0]["error"]["kind"], c.kind) << c.dest << " " << ev[0];
    EXPECT_TRUE(ev[0]["error"]["message"].get<std::string>().starts_with(c.message_start)) << ev[0];
  }
  EXPECT_TRUE(fs::is_empty(dst));
}

TEST_F(LocalTransfer, AFullDiskFailsTheCopyAndLeavesNoPartOfIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path small = fs::canonical(root) / "small";
  ASSERT_TRUE(mount_tmpfs(small, "1m"));
  fs::create_directories(src / "top");
  write_text(src / "top/fits", "fits");
  write_text(src / "top/z-too-big", random_bytes(3 << 20, 3));
  auto ev = copy({s("top")}, small);
  const Json err = error_of(ev);
  EXPECT_EQ(err["kind"], "noSpace") << err;
  EXPECT_TRUE(err["message"].get<std::string>().starts_with((small / "top/z-too-big").string() + ": ")) << err;
  EXPECT_TRUE(fs::is_empty(small));
}

TEST_F(LocalTransfer, AFolderSwappedForALinkAfterTheScanRedirectsNothing) {
  fs::create_directories(src / "top/sub");
  write_text(src / "top/sub/f.txt", "mine");
  fs::create_directories(root / "elsewhere");
  write_text(root / "elsewhere/f.txt", "secret");
  auto ev = copy({s("top")}, dst, "copy", [&](const Json& e) {
    if (e["type"] != "scanned") return;
    fs::remove_all(src / "top/sub");
    fs::create_directory_symlink(root / "elsewhere", src / "top/sub");
  });
  const Json err = error_of(ev);
  ASSERT_FALSE(err.is_null()) << ev.back();
  EXPECT_TRUE(err["message"].get<std::string>().starts_with(s("top/sub/f.txt") + ": ")) << err;
  EXPECT_TRUE(fs::is_empty(dst));
}

TEST_F(LocalTransfer, AnItemThatVanishesAfterTheScanFailsTheJobAndItsPartialCopyGoes) {
  fs::create_directories(src / "top/sub");
  write_text(src / "top/a", "A");
  write_text(src / "top/sub/gone", "G");
  auto ev = copy({s("top")}, dst, "copy", [&](const Json& e) {
    if (e["type"] == "scanned") fs::remove(src / "top/sub/gone");
  });
  const Json err = error_of(ev);
  EXPECT_EQ(err["kind"], "notFound") << ev.back();
  EXPECT_TRUE(err["message"].get<std::string>().starts_with(s("top/sub/gone") + ": ")) << err;
  EXPECT_TRUE(fs::is_empty(dst));
}

}  // namespace
}  // namespace tvtest
