// Transfer jobs to, from and between SFTP sessions of the suite's real sshd (internal-sftp):
// uploads and downloads of trees and of large files, remote to remote over two sessions and
// within one, moves, a connection cut and a cancel in the middle of a file, and full disks.

#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>

#include "ssh/ssh_fixture.hpp"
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
  void cut_connections() {
    std::set<long> tree = {peers->main.pid};
    for (bool grew = true; grew;) {
      grew = false;
      for (auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string pid, comm, st;
        long ppid = 0;
        if (!(in >> pid >> comm >> st >> ppid) || !tree.count(ppid)) continue;
        if (tree.insert(std::stol(pid)).second) grew = true;
      }
    }
    tree.erase(peers->main.pid);
    for (long p : tree) ::kill(static_cast<pid_t>(p), SIGKILL);
  }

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

  std::uint32_t sid = 0;
  uid_t uid = 0;
  fs::path work, local;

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

TEST_F(SftpTransfer, AMoveRemovesItsSourceOnlyWhenNothingWasLeftOut) {
  fs::create_directories(local / "plain/sub");
  write_text(local / "plain/sub/f", "F");
  fs::create_directories(local / "linked");
  write_text(local / "linked/g", "G");
  fs::create_symlink("g", local / "linked/to-g");
  auto ev = transfer(local_place(), sftp_place(sid), {l("plain"), l("linked")}, work.string(), "move");
  EXPECT_EQ(ev.back(), (Json{{"type", "done"}, {"created", {w("plain"), w("linked")}}, {"skipped", 1}}));
  EXPECT_FALSE(fs::exists(local / "plain"));
  // The link exists only here: the source stays whole.
  EXPECT_EQ(fs::read_symlink(local / "linked/to-g"), "g");
  EXPECT_EQ(read_text(local / "linked/g"), "G");
  EXPECT_EQ(read_text(work / "linked/g"), "G");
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
