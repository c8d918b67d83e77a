// The journal beside state.json when its lines are torn: by a kill mid-append, by a full disk
// (a real small tmpfs), or by a crash of the machine. A torn line costs that line alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "sync/state/journal.hpp"
#include "sync/state/state_file.hpp"
#include "sync/sync_fixture.hpp"
#include "support/small_filesystem.hpp"

namespace {

namespace fs = std::filesystem;
using tv::JournalEntry;
using tv::JournalOp;

class Journal : public tvtest::SyncFiles {
 protected:
  fs::path folder() const { return data / "sync" / "u-1"; }
  fs::path journal() const { return tv::state_journal_path(folder()); }
  static tv::Record record(const std::string& name, std::int64_t revision) {
    return tv::Record{"ssh_config", name, revision, "h-" + name + "-" + std::to_string(revision),
                      tv::Json{{"text", "Host " + name + "\n"}}};
  }
  static JournalEntry accepted(const std::string& id, const std::string& name, std::int64_t revision) {
    return JournalEntry{JournalOp::Accepted, id, record(name, revision), {}};
  }
  tv::StateFile fold() {
    auto state = tv::state_file_read(folder());
    EXPECT_TRUE(state) << tv::error_display(state.error());
    return state ? *state : tv::StateFile{};
  }
};

TEST_F(Journal, EveryLineThatReadsIsFoldedInAndEachTornOneIsCounted) {
  tv::StateFile empty;
  ASSERT_TRUE(tv::state_file_write(folder(), empty));
  ASSERT_TRUE(tv::state_journal_append(folder(), {accepted("i-1", "one", 1)}, false));
  ASSERT_TRUE(tv::state_journal_append(root / "elsewhere", {accepted("i-2", "two", 4)}, false));
  const std::string whole_two = get(tv::state_journal_path(root / "elsewhere"));
  // Torn mid-line (a cut append followed by a whole one), a line of something else, an entry
  // short of a field, and a torn end.
  put(journal(), get(journal()) + whole_two.substr(0, 20) + "\n" + whole_two + "not json\n" +
                     "{\"op\":\"sent\",\"id\":\"i-3\"}\n" + whole_two.substr(0, whole_two.size() - 10));
  ASSERT_TRUE(tv::state_journal_append(folder(), {accepted("i-4", "four", 7)}, false));

  const tv::StateFile state = fold();
  EXPECT_EQ(state.records.at("i-1"), record("one", 1));
  EXPECT_EQ(state.records.at("i-2"), record("two", 4));
  EXPECT_EQ(state.records.at("i-4"), record("four", 7)) << "the append after a torn end lands on a line of its own";
  EXPECT_EQ(state.journalUnreadable, 4u);
}

TEST_F(Journal, NotedWritesOutliveAStateSaveUntilAPassSettlesThem) {
  tv::StateFile state;
  ASSERT_TRUE(tv::state_file_write(folder(), state));
  const JournalEntry writing{JournalOp::Writing, "i-1", record("one", 3), "hash-of-written"};
  ASSERT_TRUE(tv::state_journal_append(folder(), {writing}, true));
  tv::StateFile read = fold();
  ASSERT_EQ(read.writes.size(), 1u);
  EXPECT_EQ(read.writes.at("i-1"), (tv::LocalWriteNote{record("one", 3), "hash-of-written"}));
  // A save by another command keeps the note; once settled (cleared) a save drops it.
  ASSERT_TRUE(tv::state_file_write(folder(), read));
  EXPECT_EQ(fold().writes.size(), 1u);
  read.writes.clear();
  ASSERT_TRUE(tv::state_file_write(folder(), read));
  EXPECT_FALSE(fs::exists(journal()));
  // An accepted revision of the item settles its note too.
  ASSERT_TRUE(tv::state_journal_append(folder(), {writing, accepted("i-1", "one", 3)}, false));
  EXPECT_TRUE(fold().writes.empty());
}

// The disk fills in the middle of an append: the line is cut short where the disk ended. Once
// there is room again the next append still reads, and so does everything before the cut.
TEST_F(Journal, AnAppendCutShortByAFullDiskCostsThatLineAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the disk-full child is not run under AddressSanitizer";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
  fs::create_directories(folder());
  const std::string why = tvtest::in_small_filesystem(folder(), "size=16k,mode=0700", [&]() -> std::string {
    tv::StateFile empty;
    if (!tv::state_file_write(folder(), empty)) return "no state file";
    if (!tv::state_journal_append(folder(), {accepted("i-1", "one", 1)}, false)) return "the first append failed";
    // Filler up to a few bytes short of the end, then an entry far longer than what is left.
    const fs::path filler = folder() / "filler";
    {
      const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const std::string block(512, 'x');
      while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
      }
      ::close(fd);
    }
    tv::Record big = record("two", 2);
    big.base = tv::Json{{"text", std::string(6000, '#')}};
    auto cut = tv::state_journal_append(folder(), {JournalEntry{JournalOp::Accepted, "i-2", big, {}}}, false);
    if (cut) return "the append fitted";
    if (tv::error_kind(cut.error()) != "noSpace") return "wrong error: " + tv::error_display(cut.error());
    const std::string torn = get(journal());
    if (torn.back() == '\n') return "nothing of the line was written";
    fs::remove(filler);
    if (!tv::state_journal_append(folder(), {accepted("i-3", "three", 3)}, false)) return "the append after failed";
    auto state = tv::state_file_read(folder());
    if (!state) return "the state did not read: " + tv::error_display(state.error());
    if (!state->records.count("i-1") || !state->records.count("i-3")) return "a whole line was lost";
    if (state->records.count("i-2")) return "the torn line was taken";
    if (state->journalUnreadable != 1) return "unreadable lines: " + std::to_string(state->journalUnreadable);
    return "";
  });
  if (why.starts_with("skip:")) GTEST_SKIP() << why;
  EXPECT_EQ(why, "");
}

}  // namespace
