/*
 * Checks file writing, private folders, backups and guarded replacement against a real disk, then
 * timestamp parsing, the clock and a hash. The file tests work under a sandbox's root and judge an
 * operation by what it leaves behind: contents, mode bits and the exact set of names in a folder,
 * which also exposes stray temporary files. Failures are checked by their kind or by how their
 * message begins. The umask is shared by the whole process, so the test that changes it puts it
 * back, and the system call filter goes only into a child process.
 */
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <set>

#include "app/clock.hpp"
#include "app/files.hpp"
#include "app/hash.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using tvtest::file_mode;
using tvtest::read_text;
using tvtest::write_text;

namespace {

class Files : public tvtest::Sandbox {};

// Lists one level only. Names starting with a dot are included, so a leftover temporary file
// breaks an exact comparison, and the set makes the order of the directory walk irrelevant.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST_F(Files, AtomicWriteSetsTheRequestedModeWhateverTheUmask) {
  // A umask of 077 would cut a requested 0644 down to 0600 if the mode were only given when the
  // file is created. A umask of 000 checks the opposite case, where nothing is masked.
  for (mode_t mask : {mode_t(077), mode_t(000)}) {
    const mode_t old = ::umask(mask);
    for (mode_t mode : {mode_t(0600), mode_t(0644)}) {
      // Both numbers are printed in decimal, so 077 with 0600 gives "f63-384". Each pair gets its
      // own name, so every write creates a file instead of replacing one whose mode is already
      // right.
      const fs::path p = root / ("f" + std::to_string(mask) + "-" + std::to_string(mode));
      ASSERT_TRUE(tv::write_file_atomic(p, "hello", mode));
      EXPECT_EQ(file_mode(p), mode) << "umask " << mask;
      EXPECT_EQ(read_text(p), "hello");
    }
    ::umask(old);
  }
}

TEST_F(Files, AtomicWriteLeavesOnlyTheTargetAndReplacesIt) {
  const fs::path dir = root / "d";
  fs::create_directories(dir);
  ASSERT_TRUE(tv::write_file_atomic(dir / "a.json", "one", 0600));
  ASSERT_TRUE(tv::write_file_atomic(dir / "a.json", "two", 0600));
  // Equality, not mere presence, is what shows that neither write left its temporary file.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"a.json"});
  EXPECT_EQ(read_text(dir / "a.json"), "two");
  // The name is a dot, the target's name, a fixed marker, the process id and the number passed in.
  // The process id keeps two programs writing the same target apart.
  const std::string tmp = tv::atomic_temp_name("a.json", 5);
  EXPECT_EQ(tmp, ".a.json.ovd-tmp-" + std::to_string(::getpid()) + "-5");
}

TEST_F(Files, AtomicWriteIntoAMissingFolderFailsWithTheTemporaryPath) {
  auto r = tv::write_file_atomic(root / "nope" / "a.json", "x", 0600);
  ASSERT_FALSE(r);
  const tv::Json rec = tv::error_to_ui(r.error());
  EXPECT_EQ(rec["kind"], "notFound");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the name is left open because it holds the process id and a number.
  EXPECT_EQ(rec["message"].get<std::string>().rfind((root / "nope" / ".a.json.ovd-tmp-").string(), 0), 0u);
}

// Renaming a new file onto the link itself would turn the link into a plain file and leave the
// real one stale. The link's folder is listed too, to show that no temporary file stays there.
TEST_F(Files, AtomicWriteThroughALinkReplacesTheTargetAndKeepsTheLink) {
  write_text(root / "real" / "config", "old");
  fs::create_directories(root / "ssh");
  fs::create_symlink(root / "real" / "config", root / "ssh" / "config");
  ASSERT_TRUE(tv::write_file_atomic(root / "ssh" / "config", "new", 0600));
  EXPECT_TRUE(fs::is_symlink(root / "ssh" / "config"));
  EXPECT_EQ(read_text(root / "real" / "config"), "new");
  EXPECT_EQ(names_in(root / "ssh"), std::set<std::string>{"config"});
}

TEST_F(Files, AtomicWriteFailureRemovesTheTemporaryFileAndKeepsTheTarget) {
  // A folder standing at the target makes the final rename fail.
  const fs::path dir = root / "d";
  // The inner folder gives the target some content, so the later check can tell an untouched
  // folder from one that was removed and made again.
  fs::create_directories(dir / "a" / "inner");
  auto r = tv::write_file_atomic(dir / "a", "new", 0600);
  ASSERT_FALSE(r);
  // Here the message starts with the target's path, unlike the missing folder case, where it names
  // the temporary file.
  EXPECT_EQ(tv::error_display(r.error()).rfind((dir / "a").string() + ": ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "inner"));
  EXPECT_EQ(names_in(dir), std::set<std::string>{"a"});
}

TEST_F(Files, EnsurePrivateDirCreatesParentsAndLeavesExistingAlone) {
  const fs::path existing = root / "open";
  fs::create_directories(existing);
  // Set explicitly because the mode from create_directories depends on the umask. An existing
  // folder must keep 0755 and not be tightened to 0700.
  fs::permissions(existing, static_cast<fs::perms>(0755));
  ASSERT_TRUE(tv::ensure_private_dir(existing));
  EXPECT_EQ(file_mode(existing), 0755u);

  const fs::path leaf = root / "p1" / "p2";
  ASSERT_TRUE(tv::ensure_private_dir(leaf));
  EXPECT_EQ(file_mode(leaf), 0700u);
  EXPECT_TRUE(fs::is_directory(root / "p1"));

  // A plain file at the path is an error, not something to be replaced by a folder.
  write_text(root / "file", "x");
  auto r = tv::ensure_private_dir(root / "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "alreadyExists");
}

// Makes every chmod of this process fail with EPERM, so that a folder shows the mode it was
// created with.
bool forbid_chmod() {
  // The filter loads the system call number and compares it in turn. The jump counts 3, 2 and 1
  // skip the remaining instructions up to the final EPERM return, and a number that matches none
  // falls through to ALLOW. Adding or removing an instruction in between means recounting these
  // jumps.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452 /* fchmodat2 */, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
  // process. Once installed the filter cannot be removed, so this must run only in a process that
  // is about to end.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST_F(Files, EnsurePrivateDirIsNeverOpenerThanPrivate) {
  // Even when the step after mkdir fails, the new folder was never open to others. The child
  // starts afresh (no fork of this threaded process, whose allocator may be locked).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path leaf = root / "private";
  // The child's exit code carries the result: 2 when the filter could not be installed, 1 when the
  // folder is missing or has another mode, 0 when it is exactly 0700. The umask is cleared first
  // so that it cannot hide a mkdir that asked for too much.
  EXPECT_EXIT(
      {
        if (!forbid_chmod()) std::_Exit(2);
        ::umask(0);
        (void)tv::ensure_private_dir(leaf);
        struct stat st {};
        std::_Exit(::stat(leaf.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Files, BackupKeepsTheNewestTwentyOfItsPrefixOnly) {
  const fs::path file = root / "config";
  write_text(file, "secret");
  ::chmod(file.c_str(), 0644);
  const fs::path bdir = root / ".ovd-backup";
  fs::create_directories(bdir);
  // Makes 21 backups numbered 1000 to 1020, padded to 15 digits. The new copy is the 22nd, so
  // keeping twenty must drop 1000 and 1001 and leave 1002 as the oldest.
  for (int i = 0; i < 21; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "config-%015d", 1000 + i);
    write_text(bdir / name, "old");
  }
  // These three look like backups but have the wrong digit count or prefix, so pruning must
  // neither count nor delete them.
  write_text(bdir / "config-00000000001000", "14 digits");
  write_text(bdir / "config-0000000000001000", "16 digits");
  write_text(bdir / "other-000000000001000", "other prefix");

  auto copy = tv::backup_copy(file, root, "config-");
  ASSERT_TRUE(copy) << tv::error_display(copy.error());
  EXPECT_EQ(read_text(*copy), "secret");
  // The source was 0644, so the copy does not inherit its mode.
  EXPECT_EQ(file_mode(*copy), 0600u);

  auto names = names_in(bdir);
  int backups = 0;
  for (auto& n : names) {
    // 22 characters are the 7 of "config-" plus 15 digits, which leaves out the 14 and 16 digit
    // names.
    if (n.size() == 22 && n.rfind("config-", 0) == 0) ++backups;
  }
  EXPECT_EQ(backups, 20);
  EXPECT_TRUE(names.count(copy->filename().string()));
  EXPECT_FALSE(names.count("config-000000000001000"));  // the two oldest went
  EXPECT_FALSE(names.count("config-000000000001001"));
  EXPECT_TRUE(names.count("config-000000000001002"));
  EXPECT_TRUE(names.count("config-00000000001000"));
  EXPECT_TRUE(names.count("config-0000000000001000"));
  EXPECT_TRUE(names.count("other-000000000001000"));
}

TEST_F(Files, ReplaceIfUnchangedActsOnlyOnTheVersionItWasGiven) {
  struct Case {
    std::optional<std::string> on_disk, expected;
    bool replaced;
  };
  // An empty `expected` means that the caller saw no file. Replacement goes ahead only if the disk
  // still agrees, so a file that appeared, changed or vanished since then is a conflict.
  const Case cases[] = {
      {"old\n", "old\n", true},
      {"saved by another editor\n", "old\n", false},
      {std::nullopt, std::nullopt, true},
      {"appeared\n", std::nullopt, false},
      {std::nullopt, "old\n", false},
  };
  int kept = 0;
  // Counts its calls and reports success. The count must still be zero after all the cases.
  auto keep = [&](const fs::path&) -> tv::Status {
    ++kept;
    return {};
  };
  for (const auto& c : cases) {
    const fs::path dir = root / "replace";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path p = dir / "config";
    if (c.on_disk) write_text(p, *c.on_disk);
    auto done = tv::replace_file_if_unchanged(p, c.expected, "new\n", 0600, keep);
    EXPECT_EQ(done.ok(), c.replaced) << c.on_disk.value_or("(none)");
    if (c.replaced) {
      EXPECT_EQ(read_text(p), "new\n");
      EXPECT_EQ(file_mode(p), 0600u);
    } else {
      EXPECT_EQ(tv::error_kind(done.error()), "conflict");
      EXPECT_EQ(tv::error_display(done.error()), p.string() + " was changed by another program");
      EXPECT_EQ(fs::exists(p), c.on_disk.has_value());
      if (c.on_disk) {
        EXPECT_EQ(read_text(p), *c.on_disk);
      }
    }
    // Only the last case, where a file was expected and none exists, must leave the folder empty.
    // In the others "config" stands alone, so no temporary file remains after a conflict either.
    EXPECT_EQ(names_in(dir), c.replaced || c.on_disk ? std::set<std::string>{"config"} : std::set<std::string>{});
  }
  EXPECT_EQ(kept, 0) << "nothing was taken out that needs keeping";
}

TEST(Clock, Rfc3339Cases) {
  // Extra fraction digits are cut off, not rounded: 1.9999 s gives 1999. Offsets are subtracted,
  // so 03:00+03:00 is midnight UTC, and half a second before 1970 gives -500. A leap second, a
  // missing zone, a point without digits and trailing text are refused.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"1970-01-01T00:00:01.9999Z", 1999},
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-21T03:00:00+03:00", *tv::parse_rfc3339_ms("2026-12-21T00:00:00Z")},
      {"2026-12-21T00:00:00-01:30", *tv::parse_rfc3339_ms("2026-12-21T01:30:00Z")},
      {"1969-12-31T23:59:59.5Z", -500},
      {"2024-02-29T12:00:00Z", 1709208000000},
      {"2023-02-29T12:00:00Z", std::nullopt},
      {"2026-12-21 00:00:00Z", std::nullopt},
      {"2026-12-21T23:59:60Z", std::nullopt},
      {"2026-12-21T00:00:00", std::nullopt},
      {"2026-12-21T00:00:00.Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-21T00:00:00Zjunk", std::nullopt},
  };
  for (auto& [text, want] : cases) EXPECT_EQ(tv::parse_rfc3339_ms(text), want) << text;
}

TEST(Clock, NowIsPositiveAndSha256OfEmptyInput) {
  // The bound is in milliseconds, so a clock that answered in seconds would fall about a thousand
  // times short.
  EXPECT_GT(tv::now_ms(), 1700000000000);
  EXPECT_EQ(tv::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
