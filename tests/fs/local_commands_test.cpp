// The local file commands on real files in the sandbox's temporary HOME.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <map>
#include <set>

#include "app/error.hpp"
#include "fs/local_ops.hpp"
#include "support/sandbox.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;
using tvtest::read_text;
using tvtest::write_text;

// Most tests send a command by name through call() and check both its answer and the real files
// under home. The permission tests call the tv::local_* functions directly, inside
// as_unprivileged.
class FsCommands : public tvtest::Sandbox {
 protected:
  // The check is not fatal, since a fatal assertion needs a function returning void. After a
  // failure the caller therefore goes on with the error value in place of the answer.
  Json ok(const std::string& cmd, Json args) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.value;
    return a.value;
  }
  // The error record of a failed call.
  Json failed(const std::string& cmd, Json args) {
    auto a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << cmd << " succeeded: " << a.value;
    return a.value;
  }
  // The message is compared as a prefix, so a test can stop at "path: " and leave the system's
  // wording open, and an empty message checks the kind alone. The record must be a JSON object:
  // value() throws on anything else, such as the plain string given for bad arguments.
  static void expect_error(const Json& rec, const std::string& kind, const std::string& message) {
    EXPECT_EQ(rec.value("kind", ""), kind) << rec;
    EXPECT_EQ(rec.value("message", "").substr(0, message.size()), message) << rec;
  }
  // Lets the unprivileged user reach the sandbox's folders.
  void open_sandbox() {
    // This sets mode 0711 on both folders. Others may pass through them to a known path but cannot
    // list them, and both need it because each folder on the way must be searchable.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  static void set_mtime(const fs::path& p, time_t sec, long nsec) {
    // UTIME_OMIT leaves the access time alone, and the no-follow flag below would stamp a link
    // itself, not its target.
    timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

TEST_F(FsCommands, ListingRecordsInOrderWithoutFollowingLinks) {
  const fs::path d = home / "list";
  fs::create_directories(d / "z");
  write_text(d / "b", "bbb");
  write_text(d / "A", "");
  write_text(d / "a", "");
  write_text(d / ".hidden", "h");
  write_text(d / "ro", "");
  ::chmod((d / "ro").c_str(), 0444);
  write_text(d / "suid", "");
  ::chmod((d / "suid").c_str(), 04755);
  // The target is relative, so it is resolved from the link's own folder and reaches the "z" made
  // above.
  fs::create_directory_symlink("z", d / "to-z");
  fs::create_symlink("nowhere", d / "dangling");
  fs::create_symlink("b", d / "to-b");
  // A named pipe stands for the items that are neither file, folder nor link.
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  write_text(d / std::string("bad\xFF"), "");
  // The times are set last because writing a file's content would move its modification time to
  // the present.
  set_mtime(d / "b", 1, 999'900'000);
  set_mtime(d / "A", -10, 0);

  const Json l = ok("fs_list", {{"path", d.string()}});
  EXPECT_EQ(l["path"], d.string());
  EXPECT_EQ(l["parent"], home.string());

  std::vector<std::string> order;
  std::map<std::string, Json> by_name;
  for (const auto& e : l["entries"]) {
    order.push_back(e["name"]);
    by_name[e["name"]] = e;
  }
  // A and a keep the order the system returned them in.
  std::vector<std::string> read_order;
  // Both names lower to "a", so the stable sort leaves them in read order, which depends on the
  // file system. Reading the unchanged folder again gives the order to expect.
  DIR* dir = ::opendir(d.c_str());
  while (dirent* de = ::readdir(dir)) {
    const std::string n = de->d_name;
    if (n == "A" || n == "a") read_order.push_back(n);
  }
  ::closedir(dir);
  ASSERT_EQ(read_order.size(), 2u);
  // "to-z" leads because its target is a folder, while "to-b" stays with the files. ".hidden"
  // comes first among those, as a dot sorts before letters.
  EXPECT_EQ(order, (std::vector<std::string>{"to-z", "z", ".hidden", read_order[0], read_order[1], "b",
                                             "bad\xEF\xBF\xBD", "dangling", "pipe", "ro", "suid", "to-b"}));

  // Keys in their fixed order, absent values written as null.
  const Json& dangling = by_name["dangling"];
  std::vector<std::string> keys;
  for (auto it = dangling.begin(); it != dangling.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "kind", "size", "modified", "hidden", "readonly",
                                            "mode", "linkTarget", "targetKind"}));
  EXPECT_EQ(dangling["path"], (d / "dangling").string());
  EXPECT_EQ(dangling["kind"], "symlink");
  EXPECT_EQ(dangling["linkTarget"], "nowhere");
  EXPECT_TRUE(dangling["targetKind"].is_null());
  // A link reports size 0, not the 7 bytes of its target text that lstat would give.
  EXPECT_EQ(dangling["size"], 0);
  EXPECT_EQ(dangling["readonly"], false);

  EXPECT_EQ(by_name["to-z"]["kind"], "symlink");
  EXPECT_EQ(by_name["to-z"]["targetKind"], "directory");
  EXPECT_EQ(by_name["to-b"]["targetKind"], "file");
  // The answer is neither the 3 bytes of the target file nor the length of the link text.
  EXPECT_EQ(by_name["to-b"]["size"], 0);
  EXPECT_EQ(by_name["z"]["kind"], "directory");
  EXPECT_EQ(by_name["z"]["size"], 0);
  EXPECT_TRUE(by_name["z"]["linkTarget"].is_null());
  EXPECT_TRUE(by_name["z"]["targetKind"].is_null());
  EXPECT_EQ(by_name["pipe"]["kind"], "other");
  EXPECT_EQ(by_name["b"]["kind"], "file");
  EXPECT_EQ(by_name["b"]["size"], 3);
  EXPECT_EQ(by_name["b"]["modified"], 1999);
  // Ten seconds before the epoch is outside the range of the time conversion, so the answer is
  // null, not a negative number.
  EXPECT_TRUE(by_name["A"]["modified"].is_null());
  EXPECT_EQ(by_name[".hidden"]["hidden"], true);
  EXPECT_EQ(by_name["b"]["hidden"], false);
  EXPECT_EQ(by_name["ro"]["readonly"], true);
  EXPECT_EQ(by_name["ro"]["mode"], 0444);
  // Mode 04755 is 2048 + 448 + 40 + 5 = 2541 in decimal. The setuid bit is kept and the file type
  // bits are left out.
  EXPECT_EQ(by_name["suid"]["mode"], 2541);
  EXPECT_EQ(by_name["suid"]["readonly"], false);
  EXPECT_EQ(by_name["bad\xEF\xBF\xBD"]["path"], (d / "bad\xEF\xBF\xBD").string());

  // The repaired path still reaches the one item it stands for.
  EXPECT_EQ(ok("fs_rename", {{"path", (d / "bad\xEF\xBF\xBD").string()}, {"newName", "good"}}), (d / "good").string());
  EXPECT_FALSE(fs::exists(d / std::string("bad\xFF")));
}

TEST_F(FsCommands, ListingThroughALinkAnswersTheCanonicalFolderAndRootHasNoParent) {
  fs::create_directories(home / "real" / "inner");
  fs::create_directory_symlink(home / "real", home / "link");
  // The path goes through a link and holds both "." and "..", yet the answer names the real
  // folder. The parent and the entry paths are built from that canonical form too.
  const Json l = ok("fs_list", {{"path", (home / "link" / "." / "inner" / "..").string()}});
  EXPECT_EQ(l["path"], (home / "real").string());
  EXPECT_EQ(l["parent"], home.string());
  EXPECT_EQ(l["entries"][0]["path"], (home / "real" / "inner").string());

  const Json r = ok("fs_list", {{"path", "/"}});
  EXPECT_EQ(r["path"], "/");
  EXPECT_TRUE(r["parent"].is_null());
  // Indexing an empty array of a const Json is undefined, so this check has to be fatal.
  ASSERT_FALSE(r["entries"].empty());
  // Joining a name to "/" must not add a second slash: an entry reads "/name", not "//name".
  EXPECT_EQ(r["entries"][0]["path"].get<std::string>().substr(0, 1), "/");
  EXPECT_NE(r["entries"][0]["path"].get<std::string>().substr(0, 2), "//");
}

TEST_F(FsCommands, PathErrorsCarryWhatTheyName) {
  write_text(home / "file", "x");
  fs::create_directory_symlink(home / "file", home / "file-link");
  expect_error(failed("fs_list", {{"path", "relative/dir"}}), "invalidPath", "path must be absolute: relative/dir");
  expect_error(failed("fs_list", {{"path", ""}}), "invalidPath", "path must be absolute: ");
  // The ".." does not cancel the missing folder as text. The system has to enter "missing" before
  // it can step back up, which fails with error 2, and the message keeps the path as it was sent.
  expect_error(failed("fs_list", {{"path", (home / "missing" / ".." ).string()}}), "notFound",
               (home / "missing" / "..").string() + ": No such file or directory (os error 2)");
  // The link itself resolves, so the refusal comes after canonicalising and names the file behind
  // the link.
  expect_error(failed("fs_list", {{"path", (home / "file-link").string()}}), "notADirectory",
               "not a folder: " + (home / "file").string());
  // Here resolving the path fails because "file" is used as a folder on the way. The kind is the
  // same as above, but the message starts with the path as sent.
  expect_error(failed("fs_list", {{"path", (home / "file" / "x").string()}}), "notADirectory",
               (home / "file" / "x").string() + ": ");
  expect_error(failed("fs_create_dir", {{"parent", (home / "file").string()}, {"name", "n"}}), "notADirectory",
               "not a folder: ");
  // The parent is tested before the name.
  expect_error(failed("fs_create_dir", {{"parent", "nope"}, {"name", ""}}), "invalidPath", "path must be absolute");
  // The item's folder is canonicalised: the missing folder is named, then the missing item.
  expect_error(failed("fs_trash", {{"paths", {(home / "gone" / "x").string()}}}), "notFound",
               (home / "gone").string() + ": ");
  expect_error(failed("fs_delete_permanently", {{"paths", {(home / "gone").string()}}}), "notFound",
               (home / "gone").string() + ": ");
  // Arguments of the wrong type are refused before anything runs.
  auto a = call("fs_trash", {{"paths", "not a list"}});
  EXPECT_FALSE(a.ok);
  // The refusal is a plain string, not a record with a kind and a message, so expect_error cannot
  // be used on it.
  EXPECT_TRUE(a.value.is_string()) << a.value;
}

TEST_F(FsCommands, CreateDirKeepsTheNameAsSentAndNeverReplaces) {
  const Json p = ok("fs_create_dir", {{"parent", home.string()}, {"name", " spaced "}});
  EXPECT_EQ(p, (home / " spaced ").string());
  EXPECT_TRUE(fs::is_directory(home / " spaced "));
  // The second call sends the same name, spaces included, and fails with the system's error 17
  // (already exists) instead of accepting the folder that is there.
  expect_error(failed("fs_create_dir", {{"parent", home.string()}, {"name", " spaced "}}), "alreadyExists",
               (home / " spaced ").string() + ": File exists (os error 17)");
  write_text(home / "f", "keep");
  expect_error(failed("fs_create_dir", {{"parent", home.string()}, {"name", "f"}}), "alreadyExists", "");
  EXPECT_EQ(read_text(home / "f"), "keep");
  expect_error(failed("fs_create_dir", {{"parent", home.string()}, {"name", "a/b"}}), "invalidName",
               "invalid name: a/b: contains a path separator");
  expect_error(failed("fs_create_dir", {{"parent", home.string()}, {"name", ".."}}), "invalidName",
               "invalid name: ..: reserved");
  expect_error(failed("fs_create_dir", {{"parent", home.string()}, {"name", std::string(256, 'n')}}), "invalidName",
               "invalid name: " + std::string(256, 'n') + ": too long");
  // The longest allowed name, 255 bytes, is really created, and the trailing slash on the parent
  // does not become a double slash in the answer.
  EXPECT_EQ(ok("fs_create_dir", {{"parent", home.string() + "/"}, {"name", std::string(255, 'n')}}),
            (home / std::string(255, 'n')).string());
}

TEST_F(FsCommands, RenameNeverReplacesAnExistingItem) {
  // Two names that differ in case alone are separate items here, so the rename below is a real
  // collision and must not be taken for a change of case.
  write_text(home / "a.txt", "small a");
  write_text(home / "A.txt", "capital A");
  fs::create_directories(home / "dir" / "inner");
  write_text(home / "dir" / "inner" / "f", "inner");
  fs::create_directories(home / "empty");

  // A plain POSIX rename would silently replace the target file, so success here would mean
  // "capital A" was lost.
  expect_error(failed("fs_rename", {{"path", (home / "a.txt").string()}, {"newName", "A.txt"}}), "alreadyExists",
               "already exists: " + (home / "A.txt").string());
  // An empty folder would be replaced by a plain rename of a folder onto it.
  expect_error(failed("fs_rename", {{"path", (home / "dir").string()}, {"newName", "empty"}}), "alreadyExists", "");
  EXPECT_EQ(read_text(home / "a.txt"), "small a");
  EXPECT_EQ(read_text(home / "A.txt"), "capital A");
  EXPECT_TRUE(fs::exists(home / "dir" / "inner" / "f"));

  // The same name answers the path unchanged and touches nothing.
  struct stat before {};
  ::lstat((home / "a.txt").c_str(), &before);
  EXPECT_EQ(ok("fs_rename", {{"path", (home / "a.txt").string()}, {"newName", "a.txt"}}), (home / "a.txt").string());

  EXPECT_EQ(ok("fs_rename", {{"path", (home / "dir").string()}, {"newName", "moved"}}), (home / "moved").string());
  EXPECT_EQ(read_text(home / "moved" / "inner" / "f"), "inner");

  // A link is renamed itself, never its target.
  fs::create_symlink(home / "A.txt", home / "ln");
  EXPECT_EQ(ok("fs_rename", {{"path", (home / "ln").string()}, {"newName", "ln2"}}), (home / "ln2").string());
  EXPECT_TRUE(fs::is_symlink(home / "ln2"));
  EXPECT_EQ(read_text(home / "A.txt"), "capital A");

  // The root has no last name to change, so it gets the invalidPath answer instead of a system
  // error.
  expect_error(failed("fs_rename", {{"path", "/"}, {"newName", "x"}}), "invalidPath", "path must be absolute: /");
  // The name is judged before anything is renamed, and its three spaces appear unchanged between
  // the colons of the message.
  expect_error(failed("fs_rename", {{"path", (home / "moved").string()}, {"newName", "   "}}), "invalidName",
               "invalid name:    : empty");
  expect_error(failed("fs_rename", {{"path", (home / "nothing").string()}, {"newName", "x"}}), "notFound",
               (home / "nothing").string() + ": ");
}

TEST_F(FsCommands, PermanentDeleteResolvesEverythingFirstAndNeverFollowsLinks) {
  // This folder lies beside home and not in it. Nothing here is named for deletion, so a loss
  // could come from following a link and nothing else.
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "sub");
  write_text(outside / "keep.txt", "keep");
  write_text(outside / "sub" / "deep.txt", "deep");

  const fs::path tree = home / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  write_text(tree / "a" / "b" / "c" / "f", "f");
  write_text(tree / "top", "t");
  // Links are tried at two depths: inside a tree that is removed recursively, and below as an item
  // of the list itself.
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");
  fs::create_directory_symlink(outside, home / "folder-link");
  write_text(home / "third", "3");

  // One missing path among three: nothing is deleted.
  expect_error(failed("fs_delete_permanently",
                      {{"paths", {tree.string(), (home / "missing").string(), (home / "third").string()}}}),
               "notFound", (home / "missing").string() + ": ");
  // "tree" comes before the missing path in the list, so it would already be gone if paths were
  // resolved one by one during the deletion.
  EXPECT_TRUE(fs::exists(tree / "top"));
  EXPECT_TRUE(fs::exists(home / "third"));

  EXPECT_TRUE(ok("fs_delete_permanently",
                 {{"paths", {tree.string(), (home / "folder-link").string(), (home / "third").string()}}})
                  .is_null());
  // symlink_status looks at the item itself. Plain exists() follows links, so it would miss a
  // leftover link whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "folder-link")));
  EXPECT_FALSE(fs::exists(home / "third"));
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  EXPECT_EQ(read_text(outside / "sub" / "deep.txt"), "deep");

  // An empty list succeeds and does nothing. Json::array() is spelled out because empty braces
  // would make a null, not a list.
  EXPECT_TRUE(ok("fs_delete_permanently", {{"paths", Json::array()}}).is_null());
}

// Resolving comes first, but the deletion itself is not all or nothing: what went before the
// failing item stays deleted, and what follows is left alone.
TEST_F(FsCommands, PermanentDeleteStopsAtTheFirstItemThatCannotBeRemoved) {
  open_sandbox();
  const fs::path open_dir = home / "open";
  const fs::path locked = home / "locked";
  fs::create_directories(open_dir);
  fs::create_directories(locked);
  // The files are written before the modes change. Removing a file needs write permission on its
  // folder, not on the file, so 0555 protects "second" while 0777 lets the other user remove
  // "first".
  write_text(open_dir / "first", "1");
  write_text(locked / "second", "2");
  write_text(open_dir / "third", "3");
  ::chmod(open_dir.c_str(), 0777);
  ::chmod(locked.c_str(), 0555);
  const std::vector<std::string> paths = {(open_dir / "first").string(), (locked / "second").string(),
                                          (open_dir / "third").string()};
  const std::string second = paths[1];
  // Root is not held back by permission bits, so the call has to run as an ordinary user to fail
  // at all. The lambda sums up its checks in one bool for the expectation outside, including that
  // the error names the second path.
  EXPECT_TRUE(tvtest::as_unprivileged([&] {
    auto r = tv::local_delete_permanently(paths);
    return !r.ok() && tv::error_kind(r.error()) == "permissionDenied" && r.error().path == second;
  }));
  EXPECT_FALSE(fs::exists(open_dir / "first"));
  EXPECT_TRUE(fs::exists(locked / "second"));
  // This item could have been deleted, as its folder is writable; it remains because the run
  // stopped at the one before it.
  EXPECT_TRUE(fs::exists(open_dir / "third"));
}

TEST_F(FsCommands, UnreadableAndUnwritableFoldersArePermissionDenied) {
  open_sandbox();
  const fs::path shut = home / "shut";
  const fs::path ro = home / "ro";
  // "inside" has to exist before the folder is closed, so that the failure further down is about
  // permission and not about a missing item.
  fs::create_directories(shut / "inside");
  fs::create_directories(ro);
  ::chmod(shut.c_str(), 0);
  ::chmod(ro.c_str(), 0555);
  const std::string shut_text = shut.string();
  const std::string ro_text = ro.string();
  // Resolving the closed folder needs search permission on its parents alone, so it works; reading
  // the entries is what fails, and the error names the folder.
  EXPECT_TRUE(tvtest::as_unprivileged([&] {
    auto r = tv::local_list(shut_text);
    return !r.ok() && tv::error_kind(r.error()) == "permissionDenied" && r.error().path == shut_text;
  }));
  // Below a folder that cannot be searched, canonicalising fails with the text as sent.
  EXPECT_TRUE(tvtest::as_unprivileged([&] {
    auto r = tv::local_list(shut_text + "/inside");
    return !r.ok() && tv::error_kind(r.error()) == "permissionDenied" && r.error().path == shut_text + "/inside";
  }));
  // Mode 0555 can be searched but not written, so the parent passes its checks and making the
  // folder fails. The error names the new folder, not the parent.
  EXPECT_TRUE(tvtest::as_unprivileged([&] {
    auto r = tv::local_create_dir(ro_text, "new");
    return !r.ok() && tv::error_kind(r.error()) == "permissionDenied" && r.error().path == ro_text + "/new";
  }));
  EXPECT_FALSE(fs::exists(ro / "new"));
}

TEST_F(FsCommands, TrashMovesItemsIntoTheDataFolderTrash) {
  // GLib resolves the data folder once per process; the first resolution in this process
  // must be the sandbox's.
  const std::string glib_data = g_get_user_data_dir();
  if (glib_data != (home / ".local/share").string()) {
    GTEST_SKIP() << "GLib resolved its data folder (" << glib_data << ") before this test; run it on its own";
  }
  write_text(home / "one.txt", "1");
  fs::create_directories(home / "two" / "inside");
  fs::create_symlink(home / "one.txt", home / "link");

  // As with permanent deletion, all paths are resolved before the first is moved, so "one.txt"
  // stays although it comes before the missing one.
  expect_error(failed("fs_trash", {{"paths", {(home / "one.txt").string(), (home / "missing").string()}}}),
               "notFound", (home / "missing").string() + ": ");
  EXPECT_TRUE(fs::exists(home / "one.txt"));

  // The link goes ahead of its target in the list. If it were followed, "one.txt" would be moved
  // in its place and the next item would be missing.
  EXPECT_TRUE(ok("fs_trash", {{"paths", {(home / "link").string(), (home / "one.txt").string(),
                                          (home / "two").string()}}})
                  .is_null());
  const fs::path trash = home / ".local/share/Trash";
  EXPECT_FALSE(fs::exists(home / "one.txt"));
  // The target has been moved away, so exists() on the link would be false even if the link were
  // still here; its own status has to be asked.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "link")));
  EXPECT_FALSE(fs::exists(home / "two"));
  // The home trash keeps the items in "files" and, for each, a record of where it came from in
  // "info".
  EXPECT_EQ(read_text(trash / "files" / "one.txt"), "1");
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));
  EXPECT_TRUE(fs::is_directory(trash / "files" / "two" / "inside"));
  const std::string info = read_text(trash / "info" / "one.txt.trashinfo");
  // The record stores the original path percent-encoded, so this plain search relies on a sandbox
  // path without characters that need encoding.
  EXPECT_NE(info.find("Path=" + (home / "one.txt").string()), std::string::npos) << info;
}

TEST_F(FsCommands, TrashAndDeleteRefuseAPathThatEndsInNoNameAlike) {
  fs::create_directories(home / "dir" / "sub");
  write_text(home / "dir" / "file", "f");
  write_text(home / "keep", "k");
  // Both paths exist and resolve to real folders, "dir" and home itself. They are refused because
  // they end in "..", where deleting by the resolved path would take away far more than the text
  // names.
  const std::string up = (home / "dir" / "sub").string() + "/..";
  const std::string up_twice = (home / "dir" / "sub").string() + "/../..";
  // One loop holds both commands to the same rule, and the trace names the command when a check
  // fails.
  for (const char* cmd : {"fs_trash", "fs_delete_permanently"}) {
    SCOPED_TRACE(cmd);
    for (const std::string& p : {up, up_twice, std::string("/")}) {
      expect_error(failed(cmd, {{"paths", {p}}}), "invalidPath", "path must be absolute: " + p);
    }
    // Refused before anything in the list is touched.
    expect_error(failed(cmd, {{"paths", {(home / "keep").string(), up}}}), "invalidPath", "path must be absolute: " + up);
    EXPECT_EQ(read_text(home / "keep"), "k");
    EXPECT_EQ(read_text(home / "dir" / "file"), "f");
    EXPECT_TRUE(fs::is_directory(home / "dir" / "sub"));
  }
  // A trailing "." still names the folder it stands in.
  EXPECT_TRUE(ok("fs_delete_permanently", {{"paths", {(home / "dir" / "sub").string() + "/."}}}).is_null());
  EXPECT_FALSE(fs::exists(home / "dir" / "sub"));
  EXPECT_TRUE(fs::exists(home / "dir" / "file"));
}

TEST_F(FsCommands, OpenAndRevealCheckTheirPathBeforeAskingTheDesktop) {
  // Both commands must fail here on the path alone, so the test needs no desktop to answer.
  for (const char* cmd : {"fs_open", "fs_reveal"}) {
    expect_error(failed(cmd, {{"path", "docs/readme"}}), "invalidPath", "path must be absolute: docs/readme");
    expect_error(failed(cmd, {{"path", (home / "missing.txt").string()}}), "notFound",
                 (home / "missing.txt").string() + ": ");
    // With the key absent the call is refused while its arguments are read, and the answer is the
    // exact text below, not an error record.
    auto a = call(cmd, Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "invalid args `path` for command `" + std::string(cmd) + "`: command " + cmd +
                           " missing required key path");
  }
}

TEST_F(FsCommands, HomeIsAnsweredAtOnce) {
  // The command takes no arguments and answers a bare string, which must be the sandbox's home.
  EXPECT_EQ(ok("fs_home", Json::object()), home.string());
}

}  // namespace
