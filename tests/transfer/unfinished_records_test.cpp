// The records of unfinished folder copies, as two programs sharing one data folder see them: a
// record is abandoned only once its job no longer holds it, each place finds only its own, and a
// record that never got complete leads nowhere.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/sandbox.hpp"
#include "transfer/unfinished.hpp"

namespace tvtest {
namespace {

class UnfinishedRecords : public Sandbox {};

std::vector<std::string> tops_of(const std::string& place) {
  std::vector<std::string> out;
  auto found = tv::unfinished_abandoned(place);
  EXPECT_TRUE(found) << (found ? "" : tv::error_display(found.error()));
  if (found)
    for (auto& a : *found) out.push_back(a.top);
  return out;
}

TEST_F(UnfinishedRecords, ARecordIsAbandonedOnlyOnceItsJobLetsItGo) {
  auto live = tv::UnfinishedCopy::begin("local", "/data/live");
  ASSERT_TRUE(live);
  {
    auto over = tv::UnfinishedCopy::begin("local", "/data/over\xff");
    ASSERT_TRUE(over);
    auto other = tv::UnfinishedCopy::begin("sftp:web", "/srv/tree");
    ASSERT_TRUE(other);
  }  // two jobs ended without finishing: their records stay for a later job
  EXPECT_EQ(tops_of("local"), std::vector<std::string>{"/data/over\xff"});
  EXPECT_EQ(tops_of("sftp:web"), std::vector<std::string>{"/srv/tree"});
  EXPECT_TRUE(tops_of("sftp:db").empty());

  // Another program sees the living job's record held, and takes none while this one holds it.
  const pid_t child = ::fork();
  if (child == 0) {
    auto found = tv::unfinished_abandoned("local");
    ::_exit(found && found->size() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto found = tv::unfinished_abandoned("local");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  tv::unfinished_forget((*found)[0]);
  (*live)->finish();
  EXPECT_TRUE(tops_of("local").empty());
  auto dir = tv::unfinished_dir();
  ASSERT_TRUE(dir);
  std::size_t left = 0;
  for (auto& e : fs::directory_iterator(*dir)) left += e.path().string().find("sftp") == std::string::npos;
  EXPECT_EQ(left, 1u) << "only the server's record stays";
}

TEST_F(UnfinishedRecords, RecordsThatNeverGotCompleteAreTakenAway) {
  auto dir = tv::unfinished_dir();
  ASSERT_TRUE(dir);
  fs::create_directories(*dir);
  // A kill while the record was written, one torn, one of no known form.
  write_text(*dir / "00000000000000aa.new", "{\"place\":\"local\",\"to");
  write_text(*dir / "00000000000000bb.json", "{\"place\":\"local\",\"to");
  write_text(*dir / "00000000000000cc.json", "{\"place\":\"local\",\"top\":\"not base64!\"}");
  write_text(*dir / "notes.txt", "the user's");
  EXPECT_TRUE(tops_of("local").empty());
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(*dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace tvtest
