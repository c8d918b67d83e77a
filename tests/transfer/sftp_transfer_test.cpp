// Transfer jobs to, from and between SFTP sessions of the suite's real sshd (internal-sftp):
// uploads and downloads of trees and of large files, remote to remote over two sessions and
// within one, moves, a connection cut and a cancel in the middle of a file, and full disks.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <iostream>
#include <random>
#include <set>

#include "ssh/sftp/slot.hpp"
#include "ssh/ssh_fixture.hpp"
#include "support/stall_relay.hpp"
#include "transfer/job.hpp"
#include "transfer/transfer_support.hpp"

namespace tvtest {
namespace {

using tv::Json;

class SftpTransfer : public TransferTestOf<SshTest> {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    if (IsSkipped()) return;
    connect_pk(sid);
    if (HasFatalFailure()) return;
    const auto user = pk_user();
    ASSERT_TRUE(user);
    uid = user->uid;
    work = pk_user_folder(*user, "tv-transfer-");
    local = fs::canonical(root) / "local";
    fs::create_directories(local);
  }
  void TearDown() override {
    for (auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    if (!work.empty()) {
      std::error_code ec;
      fs::remove_all(work, ec);
    }
    SshTest::TearDown();
  }

  std::string w(const std::string& rel) const { return (work / rel).string(); }
  std::string l(const std::string& rel) const { return (local / rel).string(); }

  std::vector<Json> transfer(Json from, Json to, std::vector<std::string> sources, const std::string& dest,
                             const std::string& mode = "copy", JobEvents::Hook hook = {}) {
    return run_transfer(transfer_request(std::move(from), std::move(to), std::move(sources), dest, mode),
                        std::move(hook));
  }

  // A second session to the same sshd.
  std::uint32_t second_session() {
    host("pk2", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
    RecordingChannel ev;
    auto a = call("ssh_connect", {{"alias", "pk2"}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev.channel()}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.ok ? a.value["sessionId"].get<std::uint32_t>() : 0;
  }

  // Kills the sshd processes that serve this test's connections (the listener stays).
  void cut_connections() { kill_served_connections(peers->main.pid); }

  bool mount_tmpfs(const fs::path& at, const std::string& size) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
    mounts_.push_back(at);
    return true;
  }

  static std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      const auto v = gen();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }

  static bool same_file(const fs::path& a, const fs::path& b) { return read_text(a) == read_text(b); }

  // A host alias (with its known host key) that reaches the main sshd through `relay`.
  std::string relay_alias(const StallRelay& relay) {
    const std::string alias = "relay" + std::to_string(relay.port());
    host(alias, relay.port(), peers->pk_user, "IdentityFile ~/.ssh/id_plain");
    const std::string known = read_text(home / ".ssh/known_hosts");
    write_text(home / ".ssh/known_hosts",
               known + "[127.0.0.1]:" + std::to_string(relay.port()) + " " + peers->main.host_key + "\n");
    return alias;
  }

  // A session to the main sshd through `relay`.
  std::uint32_t session_through(const StallRelay& relay) {
    const std::string alias = relay_alias(relay);
    RecordingChannel ev;
    auto a = call("ssh_connect", {{"alias", alias}, {"onEvent", {{"$channel", "ev"}}}}, {{"ev", ev.channel()}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.ok ? a.value["sessionId"].get<std::uint32_t>() : 0;
  }

  // Every file of a tree made older, so a rewrite shows in times a server gives in seconds.
  static void age(const fs::path& top) {
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    if (fs::is_regular_file(top)) fs::last_write_time(top, old);
    if (!fs::is_directory(top)) return;
    for (auto& e : fs::recursive_directory_iterator(top))
      if (e.is_regular_file()) fs::last_write_time(e.path(), old);
  }

  // The names anywhere under `dir` that a copy writes under until it is complete.
  static std::vector<std::string> parts_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename().string().starts_with(".tessivar-part-")) out.push_back(e.path().string());
    return out;
  }

  // The file names directly in `dir`.
  static std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  // The name a file left as a part asked for is free: a fresh upload takes it, and leaves the
  // part alone while it is recent; once it has not been written for an hour, the next upload
  // into the folder clears it.
  void expect_left_part_cleared_once_old(const std::string& data) {
    const auto left = parts_in(work);
    ASSERT_EQ(left.size(), 1u);
    auto ev = transfer(local_place(), sftp_place(sid), {l("report.bin")}, work.string());
    EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {w("report.bin")}}, {"skipped", 0}}));
    EXPECT_TRUE(read_text(work / "report.bin") == data);
    EXPECT_EQ(parts_in(work), left);
    fs::last_write_time(left.front(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    ev = transfer(local_place(), sftp_place(sid), {l("report.bin")}, work.string());
    EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {w("report (2).bin")}}, {"skipped", 0}}));
    EXPECT_EQ(parts_in(work), std::vector<std::string>{});
  }

  std::uint32_t sid = 0;
  uid_t uid = 0;
  fs::path work, local;

  // The engine's test seam, cleared after each test.
  struct HookReset {
    ~HookReset() { tv::transfer_hooks() = {}; }
  } hook_reset_;

 private:
  std::vector<fs::path> mounts_;
};

TEST_F(SftpTransfer, AnUploadKeepsTheTreeAndItsModesAndLeavesLinksOut) {
  ::umask(022);
  fs::create_directories(local / "top/sub/deep");
  write_text(local / "top/key", "private key");
  ::chmod(l("top/key").c_str(), 0600);
  write_text(local / "top/pub.txt", "public");
  ::chmod(l("top/pub.txt").c_str(), 0644);
  const std::string big = random_bytes(3 * 1024 * 1024 + 7, 1);
  write_text(local / "top/sub/deep/big.bin", big);
  write_text(local / "top/sub/empty", "");
  fs::create_symlink("../pub.txt", local / "top/sub/link");

  auto ev = transfer(local_place(), sftp_place(sid), {l("top")}, work.string());
  ASSERT_EQ(ev.front()["type"], "scanned");
  EXPECT_EQ(ev.front()["totalFiles"], 4);
  EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {w("top")}}, {"skipped", 1}}));
  EXPECT_EQ(ev[ev.size() - 2]["doneBytes"], ev.front()["totalBytes"]);
  EXPECT_EQ(read_text(work / "top/key"), "private key");
  EXPECT_EQ(file_mode(work / "top/key"), 0600u);
  EXPECT_EQ(file_mode(work / "top/pub.txt"), 0644u);
  EXPECT_TRUE(read_text(work / "top/sub/deep/big.bin") == big);
  EXPECT_TRUE(fs::exists(work / "top/sub/empty"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "top/sub/link")));
  if (::geteuid() == 0) {
    struct stat st {};
    ::stat((work / "top/key").c_str(), &st);
    EXPECT_EQ(st.st_uid, uid);  // written by the server, as the SSH user
  }
}

TEST_F(SftpTransfer, ADownloadOfATreeAndALargeFileArrivesWhole) {
  fs::create_directories(work / "tree/a/b");
  const std::string big = random_bytes(20 * 1024 * 1024 + 12345, 2);
  write_text(work / "tree/a/b/big.bin", big);
  write_text(work / "tree/a/small", "s");
  write_text(work / "tree/zero", "");
  ::chmod(w("tree/a/small").c_str(), 0600);
  fs::create_symlink("a", work / "tree/link");
  own(work / "tree");

  auto ev = transfer(sftp_place(sid), local_place(), {w("tree/")}, local.string());
  ASSERT_EQ(ev.front(), (Json{{"type", "scanned"}, {"totalBytes", big.size() + 1}, {"totalFiles", 3}}));
  EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {l("tree")}}, {"skipped", 1}}));
  EXPECT_TRUE(read_text(local / "tree/a/b/big.bin") == big);
  EXPECT_EQ(read_text(local / "tree/a/small"), "s");
  EXPECT_EQ(file_mode(local / "tree/a/small"), 0600u);
  EXPECT_EQ(fs::file_size(local / "tree/zero"), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(local / "tree/link")));
  // Progress only ever grows, and ends at the total.
  std::uint64_t seen = 0;
  for (auto& e : ev) {
    if (e["type"] != "progress") continue;
    EXPECT_GE(e["doneBytes"].get<std::uint64_t>(), seen);
    seen = e["doneBytes"];
  }
  EXPECT_EQ(seen, big.size() + 1);
}

TEST_F(SftpTransfer, RemoteToRemoteOverTwoSessions) {
  const auto other = second_session();
  ASSERT_NE(other, sid);
  fs::create_directories(work / "from/x");
  fs::create_directories(work / "to");
  const std::string data = random_bytes(2 * 1024 * 1024 + 3, 3);
  write_text(work / "from/x/data", data);
  write_text(work / "from/note", "N");
  own(work / "from");
  own(work / "to");
  auto ev = transfer(sftp_place(sid), sftp_place(other), {w("from")}, w("to"));
  EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {w("to/from")}}, {"skipped", 0}}));
  EXPECT_TRUE(read_text(work / "to/from/x/data") == data);
  EXPECT_EQ(read_text(work / "to/from/note"), "N");
  // A move between two sessions is a copy and a removal.
  ev = transfer(sftp_place(other), sftp_place(sid), {w("from")}, w("to"), "move");
  EXPECT_EQ(ev.back()["created"], Json::array({w("to/from (2)")}));
  EXPECT_FALSE(fs::exists(work / "from"));
  EXPECT_TRUE(read_text(work / "to/from (2)/x/data") == data);
}

TEST_F(SftpTransfer, OneSessionIntoItself) {
  fs::create_directories(work / "tree/sub");
  write_text(work / "tree/sub/f", "F");
  fs::create_directory_symlink(work, work / "via");
  own(work / "tree");
  own(work / "via");
  const auto me = sftp_place(sid);
  // Into itself, also when the source is named through a link.
  for (const std::string& source : {w("tree"), w("via/tree")}) {
    auto ev = transfer(me, me, {source}, w("tree/sub"));
    EXPECT_EQ(error_of(ev)["kind"], "intoItself") << source << " " << ev.back();
  }
  // Names that the server would resolve are refused before anything is looked up.
  EXPECT_EQ(error_of(transfer(me, me, {w("tree/sub/../sub")}, work.string()))["kind"], "invalidPath");
  EXPECT_EQ(error_of(transfer(me, me, {"/"}, work.string()))["kind"], "invalidPath");
  // A copy within the same folder takes a second name.
  auto ev = transfer(me, me, {w("tree")}, work.string());
  EXPECT_EQ(ev.back()["created"], Json::array({w("tree (2)")}));
  EXPECT_EQ(read_text(work / "tree (2)/sub/f"), "F");
  // A move within the session is a rename, onto a free name.
  ev = transfer(me, me, {w("tree (2)/sub/f")}, w("tree/sub"), "move");
  EXPECT_EQ(ev, (std::vector<Json>{{{"type", "progress"}, {"doneBytes", 0}, {"doneFiles", 0}, {"current", ""}},
                                   {{"type", "done"}, {"created", {w("tree/sub/f (2)")}}, {"skipped", 0}}}));
  EXPECT_FALSE(fs::exists(work / "tree (2)/sub/f"));
  EXPECT_EQ(read_text(work / "tree/sub/f"), "F");
}

TEST_F(SftpTransfer, MovesWithinOneSessionAndDownTheLink) {
  fs::create_directories(work / "dir");
  write_text(work / "dir/x", "X");
  fs::create_directory_symlink(work / "dir", work / "alias");
  own(work / "dir");
  own(work / "alias");
  const auto me = sftp_place(sid);
  // Named through a link to the folder that holds it: already there, nothing changes.
  auto ev = transfer(me, me, {w("alias/x")}, w("dir"), "move");
  EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {w("dir/x")}}, {"skipped", 0}}));
  EXPECT_EQ(read_text(work / "dir/x"), "X");
  EXPECT_FALSE(fs::exists(work / "dir/x (2)"));
  // A download in mode move takes the remote source away once the copy is complete.
  ev = transfer(me, local_place(), {w("dir")}, local.string(), "move");
  EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {l("dir")}}, {"skipped", 0}}));
  EXPECT_EQ(read_text(local / "dir/x"), "X");
  EXPECT_FALSE(fs::exists(work / "dir"));
}

// A link is not carried to a server: a move takes away what it copied and leaves the links in
// the source, and says so.
TEST_F(SftpTransfer, AMoveKeepsTheLinksItCouldNotCarryAndRemovesTheRest) {
  fs::create_directories(local / "plain/sub");
  write_text(local / "plain/sub/f", "F");
  fs::create_directories(local / "linked/deep");
  write_text(local / "linked/g", "G");
  write_text(local / "linked/deep/h", "H");
  fs::create_symlink("g", local / "linked/to-g");
  auto ev = transfer(local_place(), sftp_place(sid), {l("plain"), l("linked")}, work.string(), "move");
  EXPECT_EQ(ev.back(), (Json{{"type", "done"},
                             {"created", {w("plain"), w("linked")}},
                             {"skipped", 1},
                             {"kept", {{"links", 1}, {"changed", 0}, {"paths", {l("linked/to-g")}}}}}));
  EXPECT_FALSE(fs::exists(local / "plain"));
  // Only the link stays, in its folder.
  EXPECT_EQ(fs::read_symlink(local / "linked/to-g"), "g");
  EXPECT_FALSE(fs::exists(local / "linked/g"));
  EXPECT_FALSE(fs::exists(local / "linked/deep"));
  EXPECT_EQ(read_text(work / "linked/g"), "G");
  EXPECT_EQ(read_text(work / "linked/deep/h"), "H");
  EXPECT_EQ(read_text(work / "plain/sub/f"), "F");
}

TEST_F(SftpTransfer, ADownloadWhoseConnectionIsCutLeavesNoPartialCopy) {
  write_text(work / "huge.bin", random_bytes(96 * 1024 * 1024, 4));
  own(work / "huge.bin");
  bool cut = false;
  auto ev = transfer(sftp_place(sid), local_place(), {w("huge.bin")}, local.string(), "copy", [&](const Json& e) {
    if (!cut && e["type"] == "progress" && e["doneFiles"] == 0) {
      cut = true;
      cut_connections();
    }
  });
  ASSERT_TRUE(cut) << "no progress came during the file";
  const Json err = error_of(ev);
  EXPECT_EQ(err["kind"], "io") << ev.back();
  EXPECT_TRUE(err["message"].get<std::string>().starts_with(w("huge.bin") + ": ")) << err;
  EXPECT_TRUE(fs::is_empty(local));
}

TEST_F(SftpTransfer, AnUnreadableFileAmongSmallOnesFailsTheDownloadAndLeavesNothing) {
  fs::create_directories(work / "many/sub");
  for (int i = 10; i < 50; ++i) write_text(work / "many" / ("f" + std::to_string(i)), "small " + std::to_string(i));
  for (int i = 10; i < 20; ++i) write_text(work / "many/sub" / ("g" + std::to_string(i)), "deeper");
  own(work / "many");
  // Two in a row, so both are in flight together; the earlier one is the job's failure.
  for (const char* name : {"f21", "f22"}) fs::permissions(work / "many" / name, fs::perms::none);
  auto ev = transfer(sftp_place(sid), local_place(), {w("many")}, local.string());
  const Json err = error_of(ev);
  EXPECT_EQ(err["kind"], "permissionDenied") << ev.back();
  EXPECT_TRUE(err["message"].get<std::string>().starts_with(w("many/f21") + ": ")) << err;
  EXPECT_TRUE(fs::is_empty(local));
}

TEST_F(SftpTransfer, CancellingAnUploadRemovesItsRemoteCopy) {
  write_text(local / "first.txt", "first");
  write_text(local / "huge.bin", random_bytes(96 * 1024 * 1024, 5));
  bool cut = false;
  auto ev = transfer(local_place(), sftp_place(sid), {l("first.txt"), l("huge.bin")}, work.string(), "copy",
                     [&](const Json& e) {
                       if (!cut && e["type"] == "progress" && e["current"] == "huge.bin" && e["doneFiles"] == 1) {
                         cut = true;
                         transfers()->cancel(1);
                       }
                     });
  ASSERT_TRUE(cut) << "no progress came during the large file";
  EXPECT_EQ(error_of(ev)["kind"], "cancelled");
  EXPECT_EQ(read_text(work / "first.txt"), "first");
  EXPECT_FALSE(fs::exists(work / "huge.bin"));
}

TEST_F(SftpTransfer, AFullRemoteDiskFailsTheUploadAndLeavesNoPartOfIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(mount_tmpfs(work / "full", "1m"));
  own(work / "full");
  write_text(local / "big.bin", random_bytes(3 * 1024 * 1024, 6));
  auto ev = transfer(local_place(), sftp_place(sid), {l("big.bin")}, w("full"));
  const Json err = error_of(ev);
  EXPECT_EQ(err["kind"], "io") << ev.back();
  EXPECT_TRUE(err["message"].get<std::string>().starts_with(w("full/big.bin") + ": Failure")) << err;
  EXPECT_TRUE(fs::is_empty(work / "full"));
}

TEST_F(SftpTransfer, AFullLocalDiskFailsTheDownloadAndLeavesNoPartOfIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(mount_tmpfs(local / "full", "1m"));
  write_text(work / "big.bin", random_bytes(3 * 1024 * 1024, 7));
  own(work / "big.bin");
  auto ev = transfer(sftp_place(sid), local_place(), {w("big.bin")}, l("full"));
  EXPECT_EQ(error_of(ev)["kind"], "noSpace") << ev.back();
  EXPECT_TRUE(fs::is_empty(local / "full"));
}

// Small files are written out whole when they are finished: a disk that fills up there still
// fails the job, and nothing of the copy stays.
TEST_F(SftpTransfer, AFullLocalDiskFailsADownloadOfSmallFilesToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(mount_tmpfs(local / "full", "1m"));
  fs::create_directories(work / "many");
  for (int i = 0; i < 16; ++i) write_text(work / "many" / ("f" + std::to_string(i)), random_bytes(100 * 1024, 20 + i));
  own(work / "many");
  auto ev = transfer(sftp_place(sid), local_place(), {w("many")}, l("full"));
  EXPECT_EQ(error_of(ev)["kind"], "noSpace") << ev.back();
  EXPECT_TRUE(fs::is_empty(local / "full"));
}

// While a large file of a moved tree is copied, another program adds a file to the tree and
// rewrites one already copied: the move takes away only what it copied, the two stay.
TEST_F(SftpTransfer, AMoveRemovesOnlyWhatItCopied) {
  const bool root_user = ::geteuid() == 0;
  struct Case {
    std::string name;
    bool from_local, to_local;
  };
  for (const Case& c : std::vector<Case>{{"upload", true, false}, {"download", false, true}, {"local", true, true}}) {
    if (c.from_local && c.to_local && !root_user) continue;  // another file system needs a tmpfs
    SCOPED_TRACE(c.name);
    const fs::path from_dir = (c.from_local ? local : work) / ("from-" + c.name);
    fs::path to_dir = (c.to_local ? local : work) / ("to-" + c.name);
    if (c.from_local && c.to_local) {
      ASSERT_TRUE(mount_tmpfs(to_dir, "64m"));
    }
    fs::create_directories(from_dir / "tree");
    fs::create_directories(to_dir);
    write_text(from_dir / "tree/a-small.txt", "small");
    write_text(from_dir / "tree/big.bin", random_bytes(4 * 1024 * 1024, 40));
    age(from_dir);
    own(from_dir);
    own(to_dir);
    tv::transfer_hooks().file_copied = [&](const std::string& source) {
      if (!source.ends_with("/big.bin")) return;
      write_text(from_dir / "tree/added.txt", "added");
      write_text(from_dir / "tree/a-small.txt", "edited after its copy");
    };
    auto ev = transfer(c.from_local ? local_place() : sftp_place(sid), c.to_local ? local_place() : sftp_place(sid),
                       {(from_dir / "tree").string()}, to_dir.string(), "move");
    tv::transfer_hooks() = {};
    ASSERT_EQ(ev.back()["type"], "done") << ev.back();
    EXPECT_EQ(ev.back()["kept"],
              (Json{{"links", 0}, {"changed", 1}, {"paths", {(from_dir / "tree/a-small.txt").string()}}}));
    EXPECT_EQ(names_in(from_dir / "tree"), (std::set<std::string>{"a-small.txt", "added.txt"}));
    EXPECT_EQ(read_text(from_dir / "tree/a-small.txt"), "edited after its copy");
    EXPECT_EQ(names_in(to_dir / "tree"), (std::set<std::string>{"a-small.txt", "big.bin"}));
    EXPECT_EQ(read_text(to_dir / "tree/a-small.txt"), "small");
  }
}

// photos/ moved into its own photos/2024 through two places that reach the same files: the
// local disk and a session to this machine, either way, and two sessions to one server.
TEST_F(SftpTransfer, AMoveIntoItsOwnSubfolderThroughAnotherPlaceIsRefused) {
  const auto other = second_session();
  ASSERT_NE(other, 0u);
  struct Case {
    std::string name;
    Json from, to;
  };
  const std::vector<Case> cases = {{"local to session", local_place(), sftp_place(sid)},
                                   {"two sessions", sftp_place(sid), sftp_place(other)},
                                   {"session to local", sftp_place(sid), local_place()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work / "photos");
    fs::create_directories(work / "photos/2024");
    write_text(work / "photos/a.jpg", "A");
    write_text(work / "photos/2024/b.jpg", "B");
    own(work / "photos");
    auto ev = transfer(c.from, c.to, {w("photos")}, w("photos/2024"), "move");
    EXPECT_EQ(types_of(ev), std::vector<std::string>({"scanned", "failed"}));
    EXPECT_EQ(error_of(ev), (Json{{"kind", "intoItself"},
                                  {"message", "a folder cannot be copied or moved into itself: " + w("photos")}}));
    EXPECT_EQ(names_in(work / "photos"), (std::set<std::string>{"2024", "a.jpg"}));
    EXPECT_EQ(names_in(work / "photos/2024"), (std::set<std::string>{"b.jpg"}));
  }
  // A move of it into a sibling through the other place still goes.
  fs::create_directories(work / "elsewhere");
  own(work / "elsewhere");
  auto ev = transfer(local_place(), sftp_place(sid), {w("photos")}, w("elsewhere"), "move");
  EXPECT_EQ(ev.back()["type"], "done") << ev.back();
  EXPECT_EQ(read_text(work / "elsewhere/photos/2024/b.jpg"), "B");
  EXPECT_FALSE(fs::exists(work / "photos"));
}

// An upload cut by the end of its connection (the sshd child killed) leaves nothing under the
// file's name; the part it leaves is cleared by a later upload into that folder once nothing has
// written it for long (until then it may be another computer's, still being written).
TEST_F(SftpTransfer, ACutUploadLeavesNoFileUnderItsNameAndALaterRunClearsItsPart) {
  const std::string data = random_bytes(64 * 1024 * 1024, 41);
  write_text(local / "report.bin", data);
  bool cut = false;
  auto ev = transfer(local_place(), sftp_place(sid), {l("report.bin")}, work.string(), "copy", [&](const Json& e) {
    if (!cut && e["type"] == "progress" && e["doneBytes"] > 0 && e["doneFiles"] == 0) {
      cut = true;
      cut_connections();
    }
  });
  ASSERT_TRUE(cut) << "no progress came during the file";
  EXPECT_EQ(error_of(ev)["kind"], "io") << ev.back();
  EXPECT_FALSE(fs::exists(work / "report.bin"));
  call("ssh_disconnect", {{"sessionId", sid}});
  connect_pk(sid);
  expect_left_part_cleared_once_old(data);
}

// A tree copy cancelled, or failed, after the user saved a file of their own into its new
// folder: the clean-up takes away what the job made, and the user's file stays, with its folder.
TEST_F(SftpTransfer, ACancelledOrFailedTreeCopyKeepsWhatTheUserSavedIntoIt) {
  struct Case {
    std::string name;
    bool from_local, to_local, fail;
  };
  std::uint32_t job = 0;
  for (const Case& c : std::vector<Case>{{"upload", true, false, false},
                                         {"download", false, true, false},
                                         {"local", true, true, false},
                                         {"failed download", false, true, true}}) {
    SCOPED_TRACE(c.name);
    ++job;
    const fs::path from = (c.from_local ? local : work) / ("from-" + c.name);
    const fs::path to = (c.to_local ? local : work) / ("to-" + c.name);
    fs::create_directories(from / "tree/sub");
    fs::create_directories(to);
    for (int i = 10; i < 50; ++i) write_text(from / "tree" / ("f" + std::to_string(i)), "file " + std::to_string(i));
    write_text(from / "tree/sub/deep", "deep");
    // Unreadable by the server's user: the download fails on it.
    if (c.fail) fs::permissions(from / "tree/f40", fs::perms::none);
    own(from);
    own(to);
    int copied = 0;
    tv::transfer_hooks().file_copied = [&](const std::string&) {
      if (++copied != 10) return;
      write_text(to / "tree/my-notes.txt", "mine");
      own(to / "tree/my-notes.txt");
      if (!c.fail) transfers()->cancel(job);
    };
    auto ev = transfer(c.from_local ? local_place() : sftp_place(sid), c.to_local ? local_place() : sftp_place(sid),
                       {(from / "tree").string()}, to.string());
    tv::transfer_hooks() = {};
    EXPECT_EQ(error_of(ev)["kind"], c.fail ? "permissionDenied" : "cancelled") << ev.back();
    EXPECT_EQ(names_in(to), std::set<std::string>{"tree"});
    EXPECT_EQ(names_in(to / "tree"), std::set<std::string>{"my-notes.txt"});
    EXPECT_EQ(read_text(to / "tree/my-notes.txt"), "mine");
  }
}

// A folder copied up clears the parts in its destination that nothing has written for long, by
// the server's own clock; a recent part, which another computer may still be writing, stays.
TEST_F(SftpTransfer, AFolderUploadClearsOnlyLongAbandonedPartsInItsDestination) {
  const fs::path old_part = work / ".tessivar-part-0011223344556677";
  const fs::path recent_part = work / ".tessivar-part-8899aabbccddeeff";
  write_text(old_part, "left by a killed upload");
  write_text(recent_part, "still being written elsewhere");
  own(work);
  fs::last_write_time(old_part, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directories(local / "tree");
  write_text(local / "tree/a", "A");
  auto ev = transfer(local_place(), sftp_place(sid), {l("tree")}, work.string());
  EXPECT_EQ(ev.back()["type"], "done") << ev.back();
  EXPECT_FALSE(fs::exists(old_part));
  EXPECT_EQ(read_text(recent_part), "still being written elsewhere");
}

// A folder upload whose connection is cut part way leaves what it had copied (nothing can take
// it away then), and its failure says how many of the folder's files are there.
TEST_F(SftpTransfer, ACutFolderUploadSaysHowMuchOfTheFolderIsThere) {
  fs::create_directories(local / "tree");
  for (int i = 10; i < 30; ++i) write_text(local / "tree" / ("f" + std::to_string(i)), "small " + std::to_string(i));
  write_text(local / "tree/zz-big.bin", random_bytes(64 * 1024 * 1024, 46));
  bool cut = false;
  auto ev = transfer(local_place(), sftp_place(sid), {l("tree")}, work.string(), "copy", [&](const Json& e) {
    if (!cut && e["type"] == "progress" && e["current"] == "zz-big.bin" && e["doneFiles"] == 20) {
      cut = true;
      cut_connections();
    }
  });
  ASSERT_TRUE(cut) << "no progress came during the large file";
  ASSERT_EQ(ev.back()["type"], "failed") << ev.back();
  std::uint64_t there = 0;
  for (auto& e : fs::directory_iterator(work / "tree"))
    if (!e.path().filename().string().starts_with(".tessivar-part-")) ++there;
  EXPECT_EQ(there, 20u);
  EXPECT_EQ(ev.back()["incomplete"], (Json{{"files", 20}, {"of", 21}, {"path", w("tree")}}));
}

// Someone takes the free name while the file is copied: the copy gets the next free one and
// what they put there is untouched.
TEST_F(SftpTransfer, ANameTakenDuringTheCopyGivesTheNextFreeOne) {
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const fs::path from = upload ? local : work;
    const fs::path to = (upload ? work : local) / "dest";
    fs::create_directories(to);
    own(to);
    write_text(from / "report.bin", "ours");
    own(from / "report.bin");
    tv::transfer_hooks().file_copied = [&](const std::string&) { write_text(to / "report.bin", "theirs"); };
    auto ev = transfer(upload ? local_place() : sftp_place(sid), upload ? sftp_place(sid) : local_place(),
                       {(from / "report.bin").string()}, to.string());
    tv::transfer_hooks() = {};
    EXPECT_EQ(ev.back()["created"], Json::array({(to / "report (2).bin").string()})) << ev.back();
    EXPECT_EQ(read_text(to / "report.bin"), "theirs");
    EXPECT_EQ(read_text(to / "report (2).bin"), "ours");
    EXPECT_EQ(parts_in(to), std::vector<std::string>{});
  }
}

// A file written while it is copied fails with a clear message, and nothing is left under its
// name: rewritten in place during an upload or a download, or grown during an upload.
TEST_F(SftpTransfer, AFileThatChangesWhileItIsCopiedFails) {
  struct Case {
    std::string name;
    bool upload;
    std::size_t rewrite;  // the size it is rewritten at
  };
  const std::size_t size = 8 * 1024 * 1024;
  for (const Case& c : std::vector<Case>{{"upload rewritten", true, size},
                                         {"download rewritten", false, size},
                                         {"upload grown", true, size + 4096}}) {
    SCOPED_TRACE(c.name);
    const fs::path from = (c.upload ? local : work) / "file.bin";
    const fs::path to = (c.upload ? work : local) / "dest";
    fs::create_directories(to);
    own(to);
    write_text(from, random_bytes(size, 42));
    age(from);
    own(from);
    tv::transfer_hooks().file_copied = [&](const std::string&) { write_text(from, random_bytes(c.rewrite, 43)); };
    auto ev = transfer(c.upload ? local_place() : sftp_place(sid), c.upload ? sftp_place(sid) : local_place(),
                       {from.string()}, to.string());
    tv::transfer_hooks() = {};
    EXPECT_EQ(error_of(ev), (Json{{"kind", "io"}, {"message", from.string() + ": changed while it was being copied"}}));
    EXPECT_TRUE(fs::is_empty(to)) << names_in(to).size();
  }
}

// A server gives times in whole seconds: a file rewritten at its size within the second of its
// last write (an editor saving twice) does not show it by its time and size. A download copy of
// it fails, and a download move keeps its source, instead of "done" with the old bytes or a mix.
TEST_F(SftpTransfer, AServerFileRewrittenWithinItsSecondIsSeenAsChanged) {
  const char* n = std::getenv("TV_SAME_SECOND_RUNS");
  const int runs = n ? std::max(1, std::atoi(n)) : 20;
  int wrong = 0;
  for (int i = 0; i < runs; ++i) {
    const std::string mode = i % 2 ? "move" : "copy";
    SCOPED_TRACE(mode + " " + std::to_string(i));
    const fs::path from = work / ("same-" + std::to_string(i)) / "notes.txt";
    const fs::path to = local / ("to-" + std::to_string(i));
    fs::create_directories(from.parent_path());
    fs::create_directories(to);
    write_text(from, random_bytes(64 * 1024, 60 + i));
    own(from.parent_path());
    const std::string second = random_bytes(64 * 1024, 600 + i);
    tv::transfer_hooks().file_copied = [&](const std::string&) {
      const auto was = fs::last_write_time(from);
      write_text(from, second);
      fs::last_write_time(from, was);  // the same second, as far as the server tells
    };
    auto ev = transfer(sftp_place(sid), local_place(), {from.string()}, to.string(), mode);
    tv::transfer_hooks() = {};
    const Json err = error_of(ev);
    EXPECT_EQ(err, (Json{{"kind", "io"}, {"message", from.string() + ": changed while it was being copied"}}));
    EXPECT_TRUE(fs::is_empty(to));
    EXPECT_TRUE(read_text(from) == second);
    if (!err.is_object() || !fs::is_empty(to) || !fs::exists(from)) ++wrong;
  }
  std::cout << runs << " runs, " << wrong << " taken as unchanged\n";
}

// An upload whose link stops forwarding without closing fails after one request deadline,
// not one for the write, the close and the clean-up each; once the link forwards again, the
// part it left on the server is removed.
TEST_F(SftpTransfer, AStalledUploadFailsAfterOneDeadlineAndItsPartGoesOnceTheServerAnswers) {
  StallRelay relay(peers->main.port);
  const auto deadline = std::chrono::milliseconds(2000);
  tv::sftp_timeouts().request = deadline;
  const auto via = session_through(relay);
  ASSERT_NE(via, 0u);
  write_text(local / "big.bin", random_bytes(48 * 1024 * 1024, 44));
  std::chrono::steady_clock::time_point stalled_at;
  bool stalled = false;
  auto ev = transfer(local_place(), sftp_place(via), {l("big.bin")}, work.string(), "copy", [&](const Json& e) {
    if (!stalled && e["type"] == "progress" && e["doneBytes"] > 0) {
      stalled = true;
      relay.stall(true);
      stalled_at = std::chrono::steady_clock::now();
    }
  });
  const auto took = std::chrono::steady_clock::now() - stalled_at;
  tv::sftp_timeouts() = {};
  ASSERT_TRUE(stalled);
  EXPECT_EQ(error_of(ev)["kind"], "io") << ev.back();
  // The write, the close and the clean-up waited a deadline each (three in all): now one, and
  // a whole second one is left for a loaded machine to notice it.
  EXPECT_LT(took, 2 * deadline);
  EXPECT_FALSE(fs::exists(work / "big.bin"));
  relay.stall(false);
  EXPECT_TRUE(wait_for([&] { return parts_in(work).empty(); })) << parts_in(work).size();
  EXPECT_TRUE(fs::is_empty(work));
}

// The program killed (SIGKILL) in the middle of an upload: nothing is left under the file's
// name, only its part; the next upload takes the name, and clears the part once it is old.
TEST_F(SftpTransfer, AKilledProgramLeavesOnlyAPartThatTheNextRunClears) {
  StallRelay relay(peers->main.port);
  const std::string alias = relay_alias(relay);
  const std::string data = random_bytes(64 * 1024 * 1024, 45);
  write_text(local / "report.bin", data);
  {
    CmdProcess cmd;
    cmd.send({{"id", 1}, {"cmd", "ssh_connect"}, {"args", {{"alias", alias}, {"onEvent", {{"$channel", "c"}}}}}});
    const Json connected = cmd.next([](const Json& j) { return j.contains("id") && j["id"] == 1; });
    ASSERT_TRUE(connected.value("ok", false)) << connected;
    const auto session = connected["value"]["sessionId"].get<std::uint32_t>();
    cmd.send({{"id", 2}, {"cmd", "transfer_start"},
              {"args", {{"request", transfer_request(local_place(), sftp_place(session), {l("report.bin")}, work.string())},
                        {"onEvent", {{"$channel", "t"}}}}}});
    const Json moving = cmd.next([](const Json& j) {
      return j.value("channel", "") == "t" && j["message"]["type"] == "progress" && j["message"]["doneBytes"] > 0;
    });
    ASSERT_FALSE(moving.is_null()) << "no progress came during the file";
    // Stopped in the middle of the file, then killed.
    relay.stall(true);
    cmd.kill();
    relay.stall(false);
  }
  EXPECT_FALSE(fs::exists(work / "report.bin"));
  EXPECT_EQ(parts_in(work).size(), 1u);
  expect_left_part_cleared_once_old(data);
}

TEST_F(SftpTransfer, AnUnknownSessionStartsNoJob) {
  JobEvents ev;
  for (const auto& [from, to] : std::vector<std::pair<Json, Json>>{{sftp_place(999), local_place()},
                                                                   {local_place(), sftp_place(999)}}) {
    auto a = start_transfer(transfer_request(from, to, {}, "/"), ev);
    EXPECT_EQ(a.value, (Json{{"kind", "notConnected"}, {"message", "SSH session 999 is not connected"}}));
  }
  EXPECT_TRUE(ev.events().empty());
  EXPECT_EQ(start_transfer(transfer_request(local_place(), sftp_place(sid), {}, work.string()), ev).value, 1);
  ev.wait_end();
}

}  // namespace
}  // namespace tvtest
