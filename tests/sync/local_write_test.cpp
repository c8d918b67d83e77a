/*
 * Runs sync_local_write and sync_local_delete on real files under the fixture's folders, then
 * checks the bytes, modes, owners, backups and errors left behind. Most tests write through a
 * helper that hashes the current local copy just before the call, so a refusal comes from the rule
 * under test and not from a stale hash. Tests of stale decisions take the hash first, change or
 * delete the file, and pass the old hash directly. One OwnWrites object collects the writes of a
 * test, so a test can ask whether a file on disk is still the one sync wrote.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "app/error.hpp"
#include "app/hash.hpp"
#include "ssh/config/edit.hpp"
#include "ssh/keys/key_fixtures.hpp"
#include "ssh/known_hosts/files.hpp"
#include "stores/hosts_meta.hpp"
#include "stores/snippets.hpp"
#include "stores/terminal_settings.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/records/documents.hpp"
#include "sync/records/local_write.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using tv::Json;
using tv::SyncItemKind;
namespace fs = std::filesystem;

// The parsed value is dereferenced unchecked, so the argument must be valid JSON.
Json parse(const std::string& s) { return *tv::json_read(s).value; }
Json text(const std::string& t) { return Json{{"text", t}}; }

// Uses lstat, so a symlink reports its own mode and not its target's. The result of the call is
// not checked: for a missing path the zeroed struct yields mode 0, which matches none of the modes
// expected here.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class LocalWriteTest : public tvtest::SyncFiles {
 protected:
  // The hash the pass would have seen for the current local copy.
  std::optional<std::string> seen(SyncItemKind kind, const std::string& name) {
    auto r = tv::sync_local_read(folders, kind, name);
    // A failed read and an absent item both become nullopt, which the writer takes as "no local
    // copy expected".
    if (!r || !*r) return std::nullopt;
    return (*r)->hash;
  }
  // The hash is taken immediately before the write, so it fits whatever is on disk. An existing
  // key is still refused unless replace is true.
  tv::Status write(SyncItemKind kind, const std::string& name, const Json& data, bool replace = false) {
    return tv::sync_local_write(folders, kind, name, data, seen(kind, name), replace, own);
  }
  tv::OwnWrites own;
};

TEST_F(LocalWriteTest, ConfigKeepsCrlfTakesBackupAndIsRemembered) {
  put(ssh / "config", "Host a\r\n");
  // The new text has bare LF while the file on disk uses CR LF; the writer adopts the line ends of
  // the file it replaces.
  ASSERT_TRUE(write(SyncItemKind::SshConfig, "config", text("Host b\nUser ~/x\n")));
  EXPECT_EQ(get(ssh / "config"), "Host b\r\nUser ~/x\r\n");
  EXPECT_EQ(mode_of(ssh / "config"), 0600u);
  const auto b = backups("config-");
  ASSERT_EQ(b.size(), 1u);
  // The backup holds the old bytes as they were, CR included.
  EXPECT_EQ(get(ssh / ".ovd-backup" / b[0]), "Host a\r\n");
  EXPECT_EQ(mode_of(ssh / ".ovd-backup" / b[0]), 0600u);
  EXPECT_TRUE(own.is_own(ssh / "config"));
  EXPECT_TRUE(no_temp_files(ssh));
  // A later edit by the user is no own write any more.
  put(ssh / "config", "Host c\n");
  EXPECT_FALSE(own.is_own(ssh / "config"));
}

TEST_F(LocalWriteTest, IncludeInANewFolder) {
  // The folder config.d does not exist yet, so the write has to create it, private to the user.
  ASSERT_TRUE(write(SyncItemKind::SshConfig, "config.d/work", text("Host w\n")));
  EXPECT_EQ(mode_of(ssh / "config.d"), 0700u);
  EXPECT_EQ(mode_of(ssh / "config.d" / "work"), 0600u);
  // Nothing was replaced by the first write, so there is nothing to back up; the second write
  // replaces a file and leaves exactly one backup.
  EXPECT_TRUE(backups("include-config.d_work-").empty());
  ASSERT_TRUE(write(SyncItemKind::SshConfig, "config.d/work", text("Host w2\n")));
  EXPECT_EQ(backups("include-config.d_work-").size(), 1u);
  // A file where a folder should be.
  put(ssh / "file", "x");
  auto r = write(SyncItemKind::SshConfig, "file/inner", text("Host z\n"));
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "notADirectory");
}

TEST_F(LocalWriteTest, BackupPrefixesNeverCollide) {
  EXPECT_EQ(tv::sync_backup_prefix(false, "config"), "config-");
  EXPECT_EQ(tv::sync_backup_prefix(false, "config.d/work"), "include-config.d_work-");
  // Swapping "/" for "_" alone would give both names the same prefix, and the backups of one file
  // would pass for those of the other.
  EXPECT_NE(tv::sync_backup_prefix(false, "config.d_work"), tv::sync_backup_prefix(false, "config.d/work"));
  // The same trap with the underscore next to the slash: both names would flatten to "a__b".
  EXPECT_NE(tv::sync_backup_prefix(false, "a_/b"), tv::sync_backup_prefix(false, "a/_b"));
  EXPECT_EQ(tv::sync_backup_prefix(true, "id_work"), "key-id_work-");
}

TEST_F(LocalWriteTest, ConflictWhenTheFileIsNotWhatTheDecisionSaw) {
  // None expected, but a file exists.
  put(ssh / "config", "Host a\n");
  // A nullopt hash claims that no file was there, so finding one is a conflict even though no
  // earlier content was ever seen.
  auto r = tv::sync_local_write(folders, SyncItemKind::SshConfig, "config", text("Host b\n"), std::nullopt, false, own);
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_display(r.error()), "config was changed by another program");
  // Seen, then changed before the write.
  const auto h = seen(SyncItemKind::SshConfig, "config");
  // From here on h describes "Host a\n" only; it serves both the edited and the deleted case.
  put(ssh / "config", "Host a\nHost edited\n");
  r = tv::sync_local_write(folders, SyncItemKind::SshConfig, "config", text("Host b\n"), h, false, own);
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "conflict");
  EXPECT_EQ(get(ssh / "config"), "Host a\nHost edited\n");
  // Seen, then deleted.
  fs::remove(ssh / "config");
  r = tv::sync_local_write(folders, SyncItemKind::SshConfig, "config", text("Host b\n"), h, false, own);
  ASSERT_FALSE(r);
  // The refused write must not bring back a file the user deleted.
  EXPECT_FALSE(fs::exists(ssh / "config"));
  // None of the three refusals may leave a trace: no backup is taken and no own write is
  // remembered until the hash check has passed.
  EXPECT_TRUE(backups("config-").empty());
  EXPECT_FALSE(own.lookup(ssh / "config"));
  // Invalid data is refused before anything is read or written.
  r = tv::sync_local_write(folders, SyncItemKind::SshConfig, "config", text(std::string("a\0", 2)), std::nullopt,
                           false, own);
  ASSERT_FALSE(r);
  // The file is gone and nullopt is expected, so the hash check would pass; only the NUL byte in
  // the text can cause this error. The string needs its explicit length of 2, or it would end
  // before the NUL.
  EXPECT_EQ(tv::error_kind(r.error()), "invalidName");
}

TEST_F(LocalWriteTest, EditorAndSyncShareOneLock) {
  put(ssh / "config", "Host a\n");
  // Taken before the editor's change, so a writer that compared hashes before getting the lock
  // would find a match and overwrite the editor's text.
  const auto h = seen(SyncItemKind::SshConfig, "config");
  std::unique_lock lock(tv::ssh_config_lock());
  // Atomic because it is read while the thread runs. The plain result may be read only after
  // join().
  std::atomic<bool> done{false};
  tv::Status result;
  std::thread t([&] {
    result = tv::sync_local_write(folders, SyncItemKind::SshConfig, "config", text("Host sync\n"), h, false, own);
    done = true;
  });
  // While the editor holds the lock the writer waits; the editor's write lands first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A slow thread start cannot make this fail, since done is set only after the call returns and
  // the call needs the lock.
  EXPECT_FALSE(done);
  put(ssh / "config", "Host editor\n");
  // Must come before join(), or both threads would wait for each other forever.
  lock.unlock();
  t.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(tv::error_kind(result.error()), "conflict");
  EXPECT_EQ(get(ssh / "config"), "Host editor\n");
}

// Adds a freshly generated key pair, kept in a source folder of its own, so that tests can sync
// real key text to names of their choice.
class KeyWriteTest : public LocalWriteTest {
 protected:
  void SetUp() override {
    // The base set-up goes first because the next lines already use root.
    LocalWriteTest::SetUp();
    fs::create_directories(root / "src");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with empty key
    // text.
    ASSERT_TRUE(tvtest::keygen(root / "src" / "id", "ed25519", "", "a@b"));
    priv = get(root / "src" / "id");
    pub = get(root / "src" / "id.pub");
  }
  // Takes JSON and not a string, so that nullptr can stand for a key without a public half.
  Json doc(const Json& public_key) const { return Json{{"private", priv}, {"public", public_key}}; }
  std::string priv, pub;
};

TEST_F(KeyWriteTest, NewPairModesAndExistingPublicHalf) {
  ASSERT_TRUE(write(SyncItemKind::SshKey, "id_work", doc(pub)));
  EXPECT_EQ(get(ssh / "id_work"), priv);
  EXPECT_EQ(mode_of(ssh / "id_work"), 0600u);
  EXPECT_EQ(mode_of(ssh / "id_work.pub"), 0644u);
  EXPECT_TRUE(own.is_own(ssh / "id_work.pub"));

  // The same public line (but for the line end) already there: left alone.
  put(ssh / "id_two.pub", pub.substr(0, pub.size() - 1));
  ASSERT_TRUE(write(SyncItemKind::SshKey, "id_two", doc(pub)));
  // An exact comparison: had the file been rewritten, the missing line end would be back.
  EXPECT_EQ(get(ssh / "id_two.pub"), pub.substr(0, pub.size() - 1));
  // Another key's public half: refused, and no private file appears.
  put(ssh / "id_three.pub", "ssh-ed25519 AAAAother x\n");
  auto r = write(SyncItemKind::SshKey, "id_three", doc(pub));
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "alreadyExists");
  // Shows that the public half is checked before the private one is written, so a refusal never
  // leaves half a pair.
  EXPECT_FALSE(fs::exists(ssh / "id_three"));
  // No public half: only the private key.
  ASSERT_TRUE(write(SyncItemKind::SshKey, "id_four", doc(nullptr)));
  EXPECT_FALSE(fs::exists(ssh / "id_four.pub"));
}

TEST_F(KeyWriteTest, ReplaceOnlyWhenAllowedWithBackups) {
  ASSERT_TRUE(tvtest::keygen(ssh / "id_work", "ed25519", "", "old"));
  const std::string old_priv = get(ssh / "id_work");
  // The hash matches here, since write() has just read the key; the conflict comes from replace
  // being false.
  auto r = write(SyncItemKind::SshKey, "id_work", doc(pub));
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "conflict");
  EXPECT_EQ(get(ssh / "id_work"), old_priv);

  ASSERT_TRUE(write(SyncItemKind::SshKey, "id_work", doc(pub), true));
  EXPECT_EQ(get(ssh / "id_work"), priv);
  EXPECT_EQ(get(ssh / "id_work.pub"), pub);
  // The dash after the name keeps the two lists apart: "key-id_work-" does not match a backup of
  // id_work.pub.
  ASSERT_EQ(backups("key-id_work-").size(), 1u);
  ASSERT_EQ(backups("key-id_work.pub-").size(), 1u);
  EXPECT_EQ(get(ssh / ".ovd-backup" / backups("key-id_work-")[0]), old_priv);

  // Replaced by a key without a public half: the old .pub goes (after its backup).
  ASSERT_TRUE(tvtest::keygen(root / "src" / "id2", "ed25519", "", "n"));
  Json no_pub = Json{{"private", get(root / "src" / "id2")}, {"public", nullptr}};
  ASSERT_TRUE(write(SyncItemKind::SshKey, "id_work", no_pub, true));
  EXPECT_FALSE(fs::exists(ssh / "id_work.pub"));
  // One backup from the replacement above and one from this removal; the second must not overwrite
  // the first.
  EXPECT_EQ(backups("key-id_work.pub-").size(), 2u);
}

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const Owner&) const = default;
  // Lets gtest print a mismatch as uid:gid instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& o, const Owner& w) { return o << w.uid << ":" << w.gid; }
};
// A path that lstat cannot read yields 0:0, the same as a file owned by root, so check first that
// the file was written.
Owner owner_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return {st.st_uid, st.st_gid};
}

// Run as root (CI is), a sync write replaces a user's file with one root owns unless it says
// otherwise: the user's ssh then refuses the config, or cannot read the key at all.
TEST_F(KeyWriteTest, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  // Plain numbers are enough for chown, no such account has to exist. The two differ so that a
  // swapped uid and gid would show.
  const Owner user{4242, 4343};
  put(ssh / "config", "Host a\n");
  fs::create_directories(ssh / "config.d");
  put(ssh / "config.d" / "work", "Host w\n");
  ASSERT_TRUE(tvtest::keygen(ssh / "id_work", "ed25519", "", "old"));
  for (const char* f : {"config", "config.d/work", "id_work", "id_work.pub"}) {
    ASSERT_EQ(::chown((ssh / f).c_str(), user.uid, user.gid), 0) << f;
  }

  ASSERT_TRUE(write(SyncItemKind::SshConfig, "config", text("Host b\n")));
  ASSERT_TRUE(write(SyncItemKind::SshConfig, "config.d/work", text("Host w2\n")));
  ASSERT_TRUE(write(SyncItemKind::SshKey, "id_work", doc(pub), true));
  for (const char* f : {"config", "config.d/work", "id_work", "id_work.pub"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(owner_of(ssh / f), user);
  }
  // The content checks prove that the files really were replaced; untouched files would keep their
  // owner anyway.
  EXPECT_EQ(get(ssh / "config"), "Host b\n");
  EXPECT_EQ(get(ssh / "id_work"), priv);
  EXPECT_EQ(mode_of(ssh / "id_work"), 0600u);
  // A new file is the writer's own, as before.
  ASSERT_TRUE(write(SyncItemKind::SshConfig, "config.d/new", text("Host n\n")));
  EXPECT_EQ(owner_of(ssh / "config.d" / "new"), (Owner{::geteuid(), ::getegid()}));
}

TEST_F(KeyWriteTest, DeleteTakesBackupsFirst) {
  // The main config cannot be deleted by sync, whereas an include of the same kind can, as the end
  // of this test shows.
  auto r = tv::sync_local_delete(home, SyncItemKind::SshConfig, "config");
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_display(r.error()), "deleting ssh_config from this PC is not supported yet");
  EXPECT_FALSE(tv::sync_local_delete(home, SyncItemKind::KnownHosts, "known_hosts"));
  put(ssh / "id_gone", priv);
  ASSERT_TRUE(tv::sync_local_delete(home, SyncItemKind::SshKey, "id_gone"));
  EXPECT_FALSE(fs::exists(ssh / "id_gone"));
  ASSERT_EQ(backups("key-id_gone-").size(), 1u);
  // The key had no .pub beside it, which is neither an error nor a reason for an empty backup.
  EXPECT_TRUE(backups("key-id_gone.pub-").empty());
  put(ssh / "config.d" / "w", "Host w\n");
  ASSERT_TRUE(tv::sync_local_delete(home, SyncItemKind::SshConfig, "config.d/w"));
  EXPECT_FALSE(fs::exists(ssh / "config.d" / "w"));
  EXPECT_EQ(backups("include-config.d_w-").size(), 1u);
}

TEST_F(LocalWriteTest, KnownHostsRewritesOnlyTheOwnFile) {
  put(data / "known_hosts", "a k1\nc k3\n");
  put(ssh / "known_hosts", "b k2\n");
  // The document is split over two files. "b k2" is already in the user's file and is not
  // repeated, "c k3" is missing from the document and goes, "e k5" is new and is added to the
  // app's file.
  ASSERT_TRUE(write(SyncItemKind::KnownHosts, "known_hosts", parse(R"({"lines": ["a k1", "b k2", "e k5"]})")));
  EXPECT_EQ(get(data / "known_hosts"), "a k1\ne k5\n");
  EXPECT_EQ(get(ssh / "known_hosts"), "b k2\n");
  EXPECT_EQ(mode_of(data / "known_hosts"), 0600u);
  EXPECT_TRUE(own.is_own(data / "known_hosts"));
  // An accepted host key appended meanwhile makes the decision stale.
  const auto h = seen(SyncItemKind::KnownHosts, "known_hosts");
  put(data / "known_hosts", "a k1\ne k5\nnew k9\n");
  auto r = tv::sync_local_write(folders, SyncItemKind::KnownHosts, "known_hosts", parse(R"({"lines": []})"), h,
                                false, own);
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "conflict");
  // The empty document would have removed every line of this file, the newly accepted key
  // included.
  EXPECT_EQ(get(data / "known_hosts"), "a k1\ne k5\nnew k9\n");
}

TEST_F(LocalWriteTest, StoreDocumentsFollowTheStoresRules) {
  // Only the theme: the other settings stay.
  put(data / "terminal-settings.json", R"({"version": 1, "fontSize": 15, "theme": "ovd-dark", "updatedAt": 4})");
  // The document is laid over the stored settings: theme and updatedAt come from it, fontSize 15
  // stays from the file.
  ASSERT_TRUE(write(SyncItemKind::AppSettings, "terminal", parse(R"({"theme": "ovd-light", "updatedAt": 77})")));
  auto s = tv::terminal_settings_read(data);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->theme, "ovd-light");
  EXPECT_EQ(s->fontSize, 15.0);
  // The time is the document's own, not the moment of the write.
  EXPECT_EQ(s->updatedAt, 77);
  auto bad = write(SyncItemKind::AppSettings, "terminal", parse(R"({"fontSize": 99})"));
  ASSERT_FALSE(bad);
  // Refused store data is reported as invalidName even when the value is a number and not a name.
  EXPECT_EQ(tv::error_kind(bad.error()), "invalidName");

  auto snip = write(SyncItemKind::Snippets, "snippets",
                    parse(R"({"snippets": [{"id": " x", "name": "a", "command": "ls"}, {"id": "x", "name": "b", "command": "pwd"}]})"));
  ASSERT_FALSE(snip);
  EXPECT_EQ(tv::error_display(snip.error()), "invalid name: snippet id");
  // One bad id refuses the whole document, so not even the valid snippet is stored.
  EXPECT_FALSE(fs::exists(data / "snippets.json"));
  ASSERT_TRUE(write(SyncItemKind::Snippets, "snippets",
                    parse(R"({"snippets": [{"id": "x", "name": "a", "command": "ls", "updatedAt": 12}]})")));
  auto list = tv::snippets_read(data);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].updatedAt, 12);

  Json many = Json::object();
  many["hosts"] = Json::object();
  // Each entry has a note because entries with nothing in them are dropped, as shown below, and
  // might not count towards the limit.
  for (int i = 0; i < 5001; ++i) many["hosts"]["h" + std::to_string(i)] = Json{{"notes", "n"}};
  auto too_many = write(SyncItemKind::HostMeta, "hosts", many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(tv::error_display(too_many.error()), "invalid name: hosts: too many entries");
  ASSERT_TRUE(write(SyncItemKind::HostMeta, "hosts",
                    parse(R"({"hosts": {"a": {"notes": "x"}, "empty": {"tags": [], "notes": ""}}, "updatedAt": 8})")));
  auto meta = tv::hosts_meta_read(data);
  ASSERT_TRUE(meta);
  // Empty tags and empty notes carry nothing, so the entry is not kept.
  EXPECT_EQ(meta->hosts.count("empty"), 0u);
  EXPECT_EQ(meta->hosts.at("a").notes, "x");
  EXPECT_EQ(meta->updatedAt, 8);
}

TEST_F(LocalWriteTest, RecordsKeptAfterAWrite) {
  const Json key = Json{{"private", "p"}, {"public", nullptr}};
  const auto r = tv::state_record_new(SyncItemKind::SshKey, "id", 4, key);
  // For a key only the hash is recorded, so the private text does not end up in the sync state.
  EXPECT_FALSE(r.base);
  EXPECT_EQ(r.kind, "ssh_key");
  EXPECT_EQ(r.baseHash, tv::record_base_hash(SyncItemKind::SshKey, key));
  // The settings file says the same in its own form: its form becomes the base.
  const Json in = parse(R"({"fontSize": 13, "theme": "ovd-dark", "updatedAt": 5})");
  ASSERT_TRUE(write(SyncItemKind::AppSettings, "terminal", in));
  const auto rec = tv::state_record_for_applied(folders, SyncItemKind::AppSettings, "terminal", 2, in);
  // The recorded hash must equal what the next read of the file gives, or the next pass would take
  // sync's own write for a local change.
  EXPECT_EQ(rec.baseHash, *seen(SyncItemKind::AppSettings, "terminal"));
  EXPECT_EQ(rec.revision, 2);
}

}  // namespace
