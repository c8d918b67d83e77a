// The sftp commands end to end: the dispatcher, a real SSH session to the test sshd and its
// internal SFTP server, and the files it works on seen directly on this machine.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>

#include "ssh/sftp/slot.hpp"
#include "ssh/ssh_fixture.hpp"

namespace tvtest {
namespace {

using tv::Json;

// Each test logs in over SSH, sends commands by name through the dispatcher and checks both the
// JSON answer and the files on the disk. The work folder lies in the SSH user's home, and what the
// test creates there is mostly handed to that user, because the server acts with that user's
// rights and not with the test's.
class SftpCommandsTest : public SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    // A skip or a failed ASSERT inside a called function returns only from that function, so both
    // have to be asked about here before the session is used.
    if (IsSkipped()) return;
    connect_pk(sid);
    if (HasFatalFailure()) return;
    const auto user = pk_user();
    ASSERT_TRUE(user);
    remote_home = user->home;
    work = pk_user_folder(*user, "tv-sftp-");
  }
  void TearDown() override {
    // work stays empty when SetUp stopped early, and there is nothing to remove then.
    if (!work.empty()) {
      std::error_code ec;
      // Tests change modes in here, so the folder is opened up again before it is removed. The
      // error_code versions do not throw, so a failed removal cannot keep the base class from
      // shutting down.
      fs::permissions(work, fs::perms::all, ec);
      fs::remove_all(work, ec);
    }
    SshTest::TearDown();
  }

  // Written by the test's user and then handed over, so that the server may rename, delete or
  // chmod it.
  void file(const std::string& rel, const std::string& text = "") {
    write_text(work / rel, text);
    own(work / rel);
  }
  std::string at(const std::string& rel) const { return (work / rel).string(); }

  // args is a copy, so adding the session id leaves the caller's object as it was.
  tv::Answer sftp(const std::string& cmd, Json args) {
    args["sessionId"] = sid;
    return call(cmd, args);
  }
  // A success gives an empty text, so comparing with an expected kind fails plainly when a command
  // unexpectedly works.
  static std::string kind_of(const tv::Answer& a) { return a.ok ? "" : a.value["kind"].get<std::string>(); }
  // Null means that the session has no open SFTP client, either because none was asked for yet or
  // because the slot holds none at the moment. The returned pointer keeps the client alive after
  // the lock is released. The session must exist, since at() throws otherwise.
  std::shared_ptr<tv::SftpClient> slot_client() {
    std::lock_guard lock(state()->sessions_mu);
    auto& s = state()->sessions.at(sid);
    return s.sftp ? s.sftp->current() : nullptr;
  }

  std::uint32_t sid = 0;
  fs::path remote_home, work;
};

TEST_F(SftpCommandsTest, HomeIsTheServersStartingFolder) {
  EXPECT_EQ(slot_client(), nullptr);  // a session opens no SFTP channel until it is used
  auto a = sftp("sftp_home", Json::object());
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, remote_home.string());
  // The first command has opened the channel and left its client in the slot for the next one.
  EXPECT_NE(slot_client(), nullptr);
}

TEST_F(SftpCommandsTest, ListingOfAFolder) {
  fs::create_directory(work / "zdir");
  own(work / "zdir");
  file("b", "12345");
  file("A");
  file(".hidden", "h");
  ::chmod(at(".hidden").c_str(), 04751);
  // Two links, one to a folder and one to nothing: the listing has to look behind each link and
  // still list the one whose target is missing.
  fs::create_symlink("zdir", work / "dlink");
  fs::create_symlink("missing", work / "broken");
  file("caf\xe9");
  ::mkfifo(at("fifo").c_str(), 0600);

  // The answer names the folder as the server resolved it, not as it was asked for.
  auto a = sftp("sftp_list", {{"path", at("zdir") + "/../."}});
  ASSERT_TRUE(a.ok) << a.value;
  const Json& l = a.value;
  EXPECT_EQ(l["path"], work.string());
  EXPECT_EQ(l["parent"], remote_home.string());
  std::vector<std::string> names;
  for (auto& e : l["entries"]) {
    names.push_back(e["name"]);
    EXPECT_EQ(e["path"], work.string() + "/" + e["name"].get<std::string>());
    EXPECT_EQ(e["readonly"], false);
    // The protocol's version 3 carries times in whole seconds, so a value in milliseconds always
    // ends in 000.
    EXPECT_EQ(e["modified"].get<std::int64_t>() % 1000, 0);
  }
  // Folders come first, and dlink sorts among them because its target is one, while broken stays
  // with the files. The lone byte 0xe9 is not valid UTF-8 and JSON text must be, so the name shows
  // U+FFFD (ef bf bd) in its place.
  EXPECT_EQ(names, (std::vector<std::string>{"dlink", "zdir", ".hidden", "A", "b", "broken", "caf\xef\xbf\xbd", "fifo"}));
  auto entry = [&](const std::string& n) {
    for (auto& e : l["entries"])
      if (e["name"] == n) return e;
    return Json(nullptr);
  };
  EXPECT_EQ(entry("b")["kind"], "file");
  EXPECT_EQ(entry("b")["size"], 5);
  EXPECT_EQ(entry("b")["linkTarget"], nullptr);
  EXPECT_EQ(entry("zdir")["kind"], "directory");
  // A folder has a size on the server's disk, but the listing gives 0 for it, as it does for a
  // link.
  EXPECT_EQ(entry("zdir")["size"], 0);
  EXPECT_EQ(entry(".hidden")["hidden"], true);
  // The set-user-id bit is part of the expected 04751, so the mode must be passed on with the
  // special bits and not cut to 0777.
  EXPECT_EQ(entry(".hidden")["mode"], 04751);
  EXPECT_EQ(entry("A")["hidden"], false);
  EXPECT_EQ(entry("dlink")["kind"], "symlink");
  EXPECT_EQ(entry("dlink")["linkTarget"], "zdir");
  EXPECT_EQ(entry("dlink")["targetKind"], "directory");
  EXPECT_EQ(entry("broken")["linkTarget"], "missing");
  // Nothing is found behind the link, so the kind of its target is null, while the text of the
  // link is still given.
  EXPECT_EQ(entry("broken")["targetKind"], nullptr);
  EXPECT_EQ(entry("broken")["size"], 0);
  EXPECT_EQ(entry("fifo")["kind"], "other");

  auto root = sftp("sftp_list", {{"path", "/"}});
  ASSERT_TRUE(root.ok) << root.value;
  EXPECT_EQ(root.value["path"], "/");
  // The root has no folder above it, so its parent is null and not "/" again.
  EXPECT_EQ(root.value["parent"], nullptr);
}

TEST_F(SftpCommandsTest, ListingAThousandEntriesOnASessionWithoutATerminal) {
  // Nothing else on the connection wakes its I/O thread: each reply must be taken as soon as
  // libssh holds it. The deadline is far above the time this takes and far below the idle
  // wait of the I/O thread (1 s) times the ten READDIR replies of such a folder.
  for (int i = 0; i < 1000; ++i) {
    const std::string n = "entry-" + std::to_string(i);
    ::close(::open(at(n).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  own(work);
  // The listing runs on a thread of its own so that the wait can have a deadline. If the deadline
  // passes, the future's destructor still waits for the call to end.
  auto f = std::async(std::launch::async, [&] { return sftp("sftp_list", {{"path", work.string()}}); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(8)), std::future_status::ready) << "the listing stalls";
  auto a = f.get();
  ASSERT_TRUE(a.ok) << a.value;
  std::set<std::string> names;
  for (auto& e : a.value["entries"]) names.insert(e["name"].get<std::string>());
  // Counting in a set means that a batch delivered twice could not make up for a lost one.
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_TRUE(names.count("entry-0") && names.count("entry-999"));
}

TEST_F(SftpCommandsTest, ListingsOneAfterAnotherAreNotHeldBack) {
  // Twenty listings in turn, each a few READDIR replies: a reply that libssh has read while
  // the client took the one before must not wait for the next socket event (1 s each).
  for (int i = 0; i < 250; ++i) {
    const std::string n = "entry-" + std::to_string(i);
    ::close(::open(at(n).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  own(work);
  auto f = std::async(std::launch::async, [&] {
    int ok = 0;
    for (int i = 0; i < 20; ++i) ok += sftp("sftp_list", {{"path", work.string()}}).ok ? 1 : 0;
    return ok;
  });
  // If each listing lost just one second to a missed wake-up, the twenty would take 20 seconds,
  // well beyond the 8 allowed.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(8)), std::future_status::ready) << "the listings stall";
  EXPECT_EQ(f.get(), 20);
}

TEST_F(SftpCommandsTest, ListingFailures) {
  file("plain");
  auto f = sftp("sftp_list", {{"path", at("plain")}});
  ASSERT_FALSE(f.ok);
  // Only the beginning is compared: the path is the program's part of the message, the rest
  // depends on the server.
  EXPECT_TRUE(f.value["message"].get<std::string>().starts_with(at("plain") + ": ")) << f.value;
  auto missing = sftp("sftp_list", {{"path", at("nope") + "/"}});
  EXPECT_EQ(missing.value["kind"], "notFound");
  // The message repeats the path as it was given, with its trailing slash, and not a tidied form
  // of it.
  EXPECT_TRUE(missing.value["message"].get<std::string>().starts_with(at("nope") + "/: No such file: ")) << missing.value;
  auto rel = sftp("sftp_list", {{"path", "home"}});
  EXPECT_EQ(rel.value, (Json{{"kind", "invalidPath"}, {"message", "path must be absolute: home"}}));
}

TEST_F(SftpCommandsTest, CreateFolder) {
  // The slash at the end of the parent must not be doubled in the answer, and the spaces around
  // the name belong to it and must not be trimmed.
  auto a = sftp("sftp_create_dir", {{"parent", work.string() + "/"}, {"name", " data "}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, at(" data "));
  EXPECT_TRUE(fs::is_directory(work / " data "));

  auto again = sftp("sftp_create_dir", {{"parent", work.string()}, {"name", " data "}});
  // The server reports a taken name only as a general failure, so this answer needs the command's
  // own look at the path.
  EXPECT_EQ(again.value, (Json{{"kind", "alreadyExists"}, {"message", "already exists: " + at(" data ")}}));
  fs::create_symlink("nowhere", work / "dangling");
  // A link that leads nowhere still occupies its name. Following it would find nothing, so the
  // check has to look at the link itself, and the link must be left as it is.
  EXPECT_EQ(kind_of(sftp("sftp_create_dir", {{"parent", work.string()}, {"name", "dangling"}})), "alreadyExists");
  EXPECT_EQ(fs::symlink_status(work / "dangling").type(), fs::file_type::symlink);

  EXPECT_EQ(sftp("sftp_create_dir", {{"parent", work.string()}, {"name", "a/b"}}).value["message"],
            "invalid name: a/b: contains a path separator");
  EXPECT_EQ(kind_of(sftp("sftp_create_dir", {{"parent", "rel"}, {"name", "x"}})), "invalidPath");
  auto no_parent = sftp("sftp_create_dir", {{"parent", at("none")}, {"name", "x"}});
  EXPECT_EQ(kind_of(no_parent), "notFound") << no_parent.value;
  // The error names the folder that was to be made, none/x, although it is the parent that is
  // missing.
  EXPECT_TRUE(no_parent.value["message"].get<std::string>().starts_with(at("none/x") + ": "));
}

TEST_F(SftpCommandsTest, RenameWithinItsFolderNeverReplaces) {
  file("x", "X");
  file("y", "Y");
  // Renaming to the present name succeeds and changes nothing; without this case the file would be
  // found to be in its own way and be reported as alreadyExists.
  EXPECT_EQ(sftp("sftp_rename", {{"path", at("x")}, {"newName", "x"}}).value, at("x"));
  auto taken = sftp("sftp_rename", {{"path", at("x")}, {"newName", "y"}});
  EXPECT_EQ(taken.value, (Json{{"kind", "alreadyExists"}, {"message", "already exists: " + at("y")}}));
  EXPECT_EQ(read_text(work / "y"), "Y");
  auto a = sftp("sftp_rename", {{"path", at("x")}, {"newName", "z"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, at("z"));
  EXPECT_EQ(read_text(work / "z"), "X");
  EXPECT_FALSE(fs::exists(work / "x"));

  // The root has no folder in which it could get another name, so the path is at fault; in the
  // next call the path is fine and the new name ".." is refused.
  EXPECT_EQ(kind_of(sftp("sftp_rename", {{"path", "/"}, {"newName", "z"}})), "invalidPath");
  EXPECT_EQ(kind_of(sftp("sftp_rename", {{"path", at("z")}, {"newName", ".."}})), "invalidName");
  // x became z above, so the old path is missing, and the message names the source and not the new
  // name.
  auto gone = sftp("sftp_rename", {{"path", at("x")}, {"newName", "w"}});
  EXPECT_EQ(kind_of(gone), "notFound");
  EXPECT_TRUE(gone.value["message"].get<std::string>().starts_with(at("x") + ": ")) << gone.value;
}

TEST_F(SftpCommandsTest, DeleteGoesThroughItsPathsInOrder) {
  fs::create_directories(work / "tree/a/b");
  write_text(work / "tree/a/b/deep", "d");
  write_text(work / "tree/top", "t");
  fs::create_directories(work / "kept/inner");
  write_text(work / "kept/inner/precious", "p");
  // Seen from tree/a, ../../kept is the kept folder next to tree. The link has to be deleted as a
  // link, or precious would go with it.
  fs::create_directory_symlink("../../kept", work / "tree/a/to-kept");
  own(work / "tree");
  own(work / "kept");
  file("single");

  // An empty list is a success that does nothing, not an error.
  EXPECT_EQ(sftp("sftp_delete", {{"paths", Json::array()}}).value, nullptr);
  auto a = sftp("sftp_delete", {{"paths", {at("tree"), at("single")}}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "tree")));
  EXPECT_FALSE(fs::exists(work / "single"));
  EXPECT_EQ(read_text(work / "kept/inner/precious"), "p");

  // Paths are checked as they come: the first goes, the relative one stops the rest.
  file("first");
  file("third");
  auto b = sftp("sftp_delete", {{"paths", {at("first"), "tmp/b", at("third")}}});
  EXPECT_EQ(b.value, (Json{{"kind", "invalidPath"}, {"message", "path must be absolute: tmp/b"}}));
  // There is no undo: what came before the refused path stays deleted, and what came after it is
  // untouched. Dot components are treated differently, as the next test shows: they refuse the
  // whole list at the start.
  EXPECT_FALSE(fs::exists(work / "first"));
  EXPECT_TRUE(fs::exists(work / "third"));
  EXPECT_EQ(kind_of(sftp("sftp_delete", {{"paths", {"/"}}})), "invalidPath");
}

TEST_F(SftpCommandsTest, PathsWithDotComponentsChangeNothing) {
  // Each of these names another item than it shows (the server resolves "." and ".."); before
  // they were refused, deleting tree/. emptied tree and deleting other/.. emptied the work folder.
  fs::create_directories(work / "tree/inner");
  file("tree/inner/keep", "k");
  file("tree/top", "t");
  fs::create_directories(work / "other");
  file("single", "s");
  file("...", "three dots are a name");
  own(work / "tree");
  own(work / "other");
  ::chmod(work.c_str(), 0755);
  ::chmod((work / "tree").c_str(), 0755);
  // Takes the relative name of everything below work, so that one comparison shows whether
  // anything was deleted, moved or added.
  auto everything = [&] {
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(work)) names.insert(fs::relative(e.path(), work).string());
    return names;
  };
  const auto before = everything();

  const std::string dot = at("tree") + "/.";
  const std::string up = at("other") + "/..";
  const std::string inside = at("tree") + "/./inner/keep";
  const std::string back = at("other") + "/../single";
  // Each row would reach a different item from the one it seems to name. up, for example, is
  // other/.., which the server resolves to the work folder itself.
  struct Case {
    const char* cmd;
    Json args;
    std::string path;  // the one the refusal names
  } cases[] = {
      {"sftp_delete", {{"paths", {dot}}}, dot},
      {"sftp_delete", {{"paths", {up}}}, up},
      {"sftp_delete", {{"paths", {inside}}}, inside},
      // A bad path anywhere in the list refuses the list before anything goes.
      {"sftp_delete", {{"paths", {at("single"), back}}}, back},
      {"sftp_rename", {{"path", at("tree") + "/inner/.."}, {"newName", "moved"}}, at("tree") + "/inner/.."},
      {"sftp_rename", {{"path", back}, {"newName", "moved"}}, back},
      {"sftp_chmod", {{"path", up}, {"mode", 0700}}, up},
      {"sftp_chmod", {{"path", dot}, {"mode", 0700}}, dot},
  };
  for (const auto& c : cases) {
    auto a = sftp(c.cmd, c.args);
    // The refusal quotes the offending path as it was sent. In the row with two paths that is the
    // second one, and the snapshot below shows that single, the first, was not deleted.
    EXPECT_EQ(a.value, (Json{{"kind", "invalidPath"}, {"message", "path has a . or .. component: " + c.path}}))
        << c.cmd << " " << c.args;
  }
  EXPECT_EQ(everything(), before);
  // The snapshot holds names only, so the two chmod rows need this check: neither folder may have
  // become 0700.
  EXPECT_EQ(file_mode(work) & 07777, 0755u);
  EXPECT_EQ(file_mode(work / "tree") & 07777, 0755u);

  // Names made of dots are ordinary names, and an empty component is no dot.
  EXPECT_EQ(sftp("sftp_chmod", {{"path", at("...")}, {"mode", 0600}}).value, nullptr);
  EXPECT_EQ(sftp("sftp_delete", {{"paths", {at("..."), at("tree") + "//top"}}}).value, nullptr);
  EXPECT_FALSE(fs::exists(work / "..."));
  EXPECT_FALSE(fs::exists(work / "tree/top"));
  EXPECT_TRUE(fs::exists(work / "tree/inner/keep"));
}

TEST_F(SftpCommandsTest, DeleteStopsAtAnItemTheServerMayNotRemove) {
  // Only root can make an item here that the SSH user may not remove. Without root there would be
  // nothing for the delete to stop at.
  if (::geteuid() != 0) GTEST_SKIP() << "needs the SSH user to differ from the test's";
  fs::create_directories(work / "tree");
  file("tree/before");
  // This comes before locked is created, so that the folder below stays with root.
  own(work / "tree");
  fs::create_directory(work / "tree/locked");
  write_text(work / "tree/locked/stuck", "s");  // the folder stays root's: tvpk cannot unlink in it
  auto a = sftp("sftp_delete", {{"paths", {at("tree")}}});
  EXPECT_EQ(kind_of(a), "permissionDenied") << a.value;
  // The delete works from the inside out, so the error names the file it could not unlink and not
  // the tree that was asked for.
  EXPECT_TRUE(a.value["message"].get<std::string>().starts_with(at("tree/locked/stuck") + ": Permission denied: "))
      << a.value;
  EXPECT_TRUE(fs::exists(work / "tree/locked/stuck"));
}

TEST_F(SftpCommandsTest, ChmodKeepsOnlyThePermissionBits) {
  file("f");
  // 33188 is 0100644 in octal, a regular file's full mode as stat reports it. Only 0644 may reach
  // the file.
  EXPECT_EQ(sftp("sftp_chmod", {{"path", at("f")}, {"mode", 33188}}).value, nullptr);
  EXPECT_EQ(file_mode(work / "f") & 07777, 0644u);
  // 010000 is the first bit above 07777, so nothing is left of it and the mode becomes 0.
  EXPECT_EQ(sftp("sftp_chmod", {{"path", at("f")}, {"mode", 010000}}).value, nullptr);
  EXPECT_EQ(file_mode(work / "f") & 07777, 0u);
  EXPECT_EQ(kind_of(sftp("sftp_chmod", {{"path", "f"}, {"mode", 0644}})), "invalidPath");
  EXPECT_EQ(kind_of(sftp("sftp_chmod", {{"path", at("nope")}, {"mode", 0644}})), "notFound");
  EXPECT_FALSE(sftp("sftp_chmod", {{"path", at("f")}, {"mode", -1}}).ok);
}

TEST_F(SftpCommandsTest, UnknownSessionIsNotConnected) {
  // The rows with "rel" or the name "/" would be refused for their arguments as well. They expect
  // notConnected, which pins the order: the session is looked up before any path or name is
  // checked.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"sftp_home", Json::object()},
      {"sftp_list", {{"path", "/"}}},
      {"sftp_create_dir", {{"parent", "rel"}, {"name", "/"}}},
      {"sftp_rename", {{"path", "rel"}, {"newName", "x"}}},
      {"sftp_delete", {{"paths", {"rel"}}}},
      {"sftp_chmod", {{"path", "rel"}, {"mode", 0}}},
  };
  // Taken by value, because the list is const and the session id still has to be added.
  for (auto [name, args] : calls) {
    args["sessionId"] = 4242;
    auto a = call(name, args);
    EXPECT_EQ(a.value, (Json{{"kind", "notConnected"}, {"message", "SSH session 4242 is not connected"}})) << name;
  }
  // A session that has gone answers the same, though its slot had a client.
  ASSERT_TRUE(sftp("sftp_home", Json::object()).ok);
  call("ssh_disconnect", {{"sessionId", sid}});
  EXPECT_EQ(kind_of(sftp("sftp_list", {{"path", "/"}})), "notConnected");
}

TEST_F(SftpCommandsTest, OneChannelForCallersTogetherAndANewOneAfterItCloses) {
  // Counted as a difference, since earlier tests in the same process may have started openings
  // too.
  const auto openings = tv::sftp_openings_started();
  std::vector<std::future<tv::Answer>> fs_;
  // All four start before the session has a client. They must share one opening, although each
  // could find the slot empty.
  for (int i = 0; i < 4; ++i) fs_.push_back(start("sftp_home", {{"sessionId", sid}}));
  for (auto& f : fs_) {
    auto a = f.get();
    EXPECT_TRUE(a.ok) << a.value;
  }
  EXPECT_EQ(tv::sftp_openings_started() - openings, 1u);
  auto first = slot_client();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sftp("sftp_list", {{"path", work.string()}}).ok, true);
  EXPECT_EQ(slot_client(), first);

  // Only the SFTP client ends here; the SSH session stays up, so the next command can open another
  // channel on it.
  first->shutdown();
  ASSERT_TRUE(wait_for([&] { return first->is_closed(); }));
  auto again = sftp("sftp_list", {{"path", work.string()}});
  ASSERT_TRUE(again.ok) << again.value;
  auto second = slot_client();
  ASSERT_NE(second, nullptr);
  // first still holds the old client, so its memory cannot have been reused and different pointers
  // do mean different clients.
  EXPECT_NE(second, first);
  first.reset();
  second.reset();
}

TEST_F(SftpCommandsTest, ADroppedConnectionIsNotConnectedThoughItsClientWasOpen) {
  ASSERT_TRUE(sftp("sftp_home", Json::object()).ok);
  // The sshd processes serving this test's connections descend from the listener; the
  // whole line goes, so the socket closes.
  std::set<long> tree = {peers->main.pid};
  // /proc may list a grandchild before its parent is known to belong to the tree, so the scan
  // repeats until a pass adds nothing new.
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& e : fs::directory_iterator("/proc")) {
      std::ifstream in(e.path() / "stat");
      std::string pid, comm, st;
      long ppid = 0;
      // The fields are pid, name, state and parent pid. Entries of /proc that are not processes
      // have no such file, so the read fails and they are passed over.
      if (!(in >> pid >> comm >> st >> ppid) || !tree.count(ppid)) continue;
      const long p = std::stol(pid);
      if (tree.insert(p).second) grew = true;
    }
  }
  // The listener is spared; only the processes that serve its connections are killed.
  tree.erase(peers->main.pid);
  ASSERT_FALSE(tree.empty());
  for (long p : tree) ::kill(static_cast<pid_t>(p), SIGKILL);
  // The loss is noticed on another thread, so the commands below wait until the session is no
  // longer found.
  ASSERT_TRUE(wait_for([&] { return !state()->session_get(sid).ok(); }));
  for (const char* cmd : {"sftp_home", "sftp_list"})
    EXPECT_EQ(sftp(cmd, {{"path", "/"}}).value,
              (Json{{"kind", "notConnected"}, {"message", "SSH session " + std::to_string(sid) + " is not connected"}}));
}

TEST_F(SftpCommandsTest, LargeReadsAndWritesCrossTheChannelIntact) {
  // Gets the client the way the commands do, through the session's slot, and turns a failure into
  // null so that the test can simply assert on it.
  auto getter = [st = state(), id = sid]() -> asio::awaitable<std::shared_ptr<tv::SftpClient>> {
    auto r = co_await tv::sftp_session_get(st, id);
    co_return r ? *r : nullptr;
  };
  auto client = asio::co_spawn(tv::runtime().executor(), getter, asio::use_future).get();
  ASSERT_NE(client, nullptr);
  // Five MiB and 333 bytes: many requests in each direction, with a last one that is not full.
  std::string data(5 * 1024 * 1024 + 333, '\0');
  // The byte at i is bits 13 to 20 of the product and repeats only every 2 MiB, so a piece that
  // landed at a neighbouring offset would not match.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto run = [](auto a) { return asio::co_spawn(tv::runtime().executor(), std::move(a), asio::use_future).get(); };
  auto h = run(client->open_file(at("big"), tv::kFxfWrite | tv::kFxfCreat | tv::kFxfTrunc));
  ASSERT_TRUE(h) << h.failure().describe();
  auto w = run(client->write_range(*h, 0, data));
  ASSERT_TRUE(w) << w.failure().describe();
  ASSERT_TRUE(run(client->close_handle(*h)));
  // Read from the disk after the handle is closed, so the write is judged apart from the read that
  // follows over the same channel.
  EXPECT_TRUE(read_text(work / "big") == data);
  auto rh = run(client->open_file(at("big"), tv::kFxfRead));
  ASSERT_TRUE(rh);
  auto r = run(client->read_range(*rh, 0, data.size()));
  ASSERT_TRUE(r) << r.failure().describe();
  EXPECT_EQ(r->size(), data.size());
  EXPECT_TRUE(*r == data);
  EXPECT_TRUE(run(client->close_handle(*rh)));
}

class SftpOpeningTest : public SshTest {
 protected:
  void TearDown() override {
    // The timeouts are shared by the whole process, so they go back to their defaults; otherwise a
    // test's 300 ms or 10 minutes would carry over to the tests after it.
    tv::sftp_timeouts() = {};
    SshTest::TearDown();
  }
};

TEST_F(SftpOpeningTest, ASilentSubsystemTimesOutAndTheNextCallTriesAgain) {
  tv::sftp_timeouts().open_reply = std::chrono::milliseconds(300);
  const auto id = connect_scripted(peers->sftp_silent, "silent-sftp");
  // The second round shows that a failed opening is not remembered: the call tries again and meets
  // its own timeout, and afterwards the slot holds no client.
  for (int i = 0; i < 2; ++i) {
    auto a = call("sftp_home", {{"sessionId", id}});
    EXPECT_EQ(a.value, (Json{{"kind", "ssh"}, {"message", "ssh: sftp: Timeout"}})) << i;
  }
  std::lock_guard lock(state()->sessions_mu);
  EXPECT_EQ(state()->sessions.at(id).sftp->current(), nullptr);
}

TEST_F(SftpOpeningTest, ASubsystemThatIsNotSftpFailsAtItsFirstPacket) {
  // The deadline of the opening is far longer than the test waits: the wrong packet itself
  // must end the opening.
  tv::sftp_timeouts().open_reply = std::chrono::minutes(10);
  const auto id = connect_scripted(peers->sftp_foreign, "foreign-sftp");
  auto f = std::async(std::launch::async, [&] { return call("sftp_home", {{"sessionId", id}}); });
  // 30 seconds is far below the 10 minutes of the opening, so a result by then can only come from
  // the wrong packet.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the opening waits";
  EXPECT_EQ(f.get().value, (Json{{"kind", "ssh"}, {"message", "ssh: sftp: Unexpected packet"}}));
  std::lock_guard lock(state()->sessions_mu);
  EXPECT_EQ(state()->sessions.at(id).sftp->current(), nullptr);
}

TEST_F(SftpOpeningTest, ARefusedSubsystemFailsTheOpening) {
  const auto id = connect_scripted(peers->sftp_refused, "no-sftp");
  auto a = call("sftp_list", {{"sessionId", id}, {"path", "/"}});
  // A refused subsystem is a failure of the stream, hence the I/O label. Like the other opening
  // failures it has the kind ssh and the prefix "ssh: sftp: ", and not the path that was to be
  // listed.
  EXPECT_EQ(a.value, (Json{{"kind", "ssh"}, {"message", "ssh: sftp: I/O: the server refused the sftp subsystem"}}));
}

}  // namespace
}  // namespace tvtest
