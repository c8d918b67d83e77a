/*
 * Checks how the sync state and the sync log are read from and written to JSON files, and how
 * strict each reader is. A missing state file gives defaults, but a malformed one is refused
 * whole, while the log reader drops bad entries and turns a broken file into an empty log. The
 * state tests put a text on disk, read it into a StateFile, and where needed write it back and
 * inspect the JSON. Changing the header in memory decides whether the sync records survive, and
 * the user id rule guards the folder name below "sync".
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/json.hpp"
#include "sync/state/log_file.hpp"
#include "sync/state/state_file.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using tv::Json;
using tvtest::SyncFiles;
namespace fs = std::filesystem;

using StateFileTest = SyncFiles;

// Leaves out headerRevision and wrappedVaultKey on purpose, so that reading it exercises their
// defaults.
const char* kHeader = R"({"vaultId": "0b6a5b4e-1c1d-4a3e-8f00-000000000001", "keyVersion": 2,
  "kdfParams": {"alg": "argon2id", "v": 19, "m": 65536, "t": 3, "p": 1},
  "kdfSalt": "AAEC", "createdAt": "2026-01-02T03:04:05Z"})";

TEST_F(StateFileTest, MissingFileGivesDefaults) {
  auto s = tv::state_file_read(data);
  ASSERT_TRUE(s) << tv::error_display(s.error());
  EXPECT_EQ(s->version, 1u);
  EXPECT_FALSE(s->header);
  EXPECT_TRUE(s->autoSync);
  EXPECT_FALSE(s->lastSyncAt);
  EXPECT_TRUE(s->records.empty());
  EXPECT_TRUE(s->policies.empty());
}

TEST_F(StateFileTest, ReadsWithDefaultsAndWritesEveryKey) {
  // Mixes oddities the reader tolerates: a version of the wrong type, null policies, an unknown
  // key and a record without a base.
  put(data / "state.json", R"({"version": "seven", "records": {"b": {"kind": "ssh_config", "name": "config",
      "revision": 3, "baseHash": "h"}, "A": {"kind": "snippets", "name": "snippets", "revision": 1,
      "baseHash": "x", "base": {"snippets": []}}}, "policies": null, "extra": [1, 2]})");
  auto s = tv::state_file_read(data);
  ASSERT_TRUE(s) << tv::error_display(s.error());
  EXPECT_TRUE(s->autoSync);
  EXPECT_TRUE(s->policies.empty());
  EXPECT_FALSE(s->records.at("b").base);
  ASSERT_TRUE(tv::state_file_write(data, *s));
  const std::string text = get(data / "state.json");
  EXPECT_EQ(text.back(), '\n');
  const auto j = tv::json_read(text);
  ASSERT_TRUE(j);
  std::vector<std::string> keys;
  for (auto it = j.value->begin(); it != j.value->end(); ++it) keys.push_back(it.key());
  // The order matters as well as the set: every key is written, defaults included, and "extra" is
  // gone.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "header", "autoSync", "lastSyncAt", "records", "policies"}));
  EXPECT_EQ((*j.value)["version"], 1);
  // A missing base is written as an explicit null, not left out.
  EXPECT_TRUE((*j.value)["records"]["b"]["base"].is_null());
  // Byte order: "A" before "b".
  EXPECT_EQ(j.value->at("records").begin().key(), "A");
  struct stat st {};
  ASSERT_EQ(::stat((data / "state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(no_temp_files(data));
}

TEST_F(StateFileTest, RefusesBrokenFilesWhole) {
  const std::string header_no_id = R"({"keyVersion": 1, "kdfParams": {"alg": "a", "v": 1, "m": 1, "t": 1, "p": 1}})";
  // Each text breaks a single rule. Null is refused for records although the test above accepts it
  // for policies, 9223372036854775808 is one more than a signed 64-bit integer holds, and "AAE" is
  // not a full base64 group of four.
  const std::vector<std::string> bad = {
      R"({"records": null})",
      R"({"records": {"x": {"kind": "k", "name": "n", "revision": 1}}})",
      R"({"policies": {"ssh_key:id": "never"}})",
      R"({"header": )" + header_no_id + "}",
      R"({"header": {"vaultId": "v", "keyVersion": 1, "kdfParams": {"alg": "a", "v": 1, "m": 1, "t": 1, "p": 1},
          "kdfSalt": "AAE"}})",
      R"({"header": {"vaultId": "v", "keyVersion": -1, "kdfParams": {"alg": "a", "v": 1, "m": 1, "t": 1, "p": 1}}})",
      R"({"lastSyncAt": 1.5})",
      R"({"lastSyncAt": 9223372036854775808})",
      R"({"autoSync": true, "autoSync": false})",
      R"({"records": {"x": {"kind": "k", "name": "n", "revision": 1, "baseHash": 5}}})",
      "not json",
  };
  for (const auto& text : bad) {
    put(data / "state.json", text);
    auto s = tv::state_file_read(data);
    ASSERT_FALSE(s) << text;
    // Malformed content has the kind "other", which keeps it apart from the I/O error of the next
    // test.
    EXPECT_EQ(tv::error_kind(s.error()), "other") << text;
    EXPECT_NE(tv::error_display(s.error()).find("state.json: "), std::string::npos) << tv::error_display(s.error());
  }
}

TEST_F(StateFileTest, UnreadableFileIsAnIoError) {
  fs::create_directories(data / "state.json");  // a folder where the file should be
  auto s = tv::state_file_read(data);
  ASSERT_FALSE(s);
  // The path exists but cannot be read as a file. Treating that like a missing file would silently
  // start from defaults.
  EXPECT_EQ(s.error().code, tv::ErrorCode::Io);
}

TEST_F(StateFileTest, HeaderDefaultsAndRoundTrip) {
  put(data / "state.json", std::string(R"({"header": )") + kHeader + "}");
  auto s = tv::state_file_read(data);
  ASSERT_TRUE(s) << tv::error_display(s.error());
  ASSERT_TRUE(s->header);
  EXPECT_EQ(s->header->headerRevision, 0);
  // The length is given because the first byte is NUL; without it the expected string would be
  // empty.
  EXPECT_EQ(s->header->kdfSalt, std::string("\x00\x01\x02", 3));
  EXPECT_TRUE(s->header->wrappedVaultKey.empty());
  const auto summary = tv::state_file_summary(*s);
  ASSERT_TRUE(summary.vault);
  EXPECT_TRUE(summary.hasHeader);
  EXPECT_EQ(summary.vault->keyVersion, 2u);
  // The summary turns the text time into Unix milliseconds: 2026-01-02T03:04:05Z is 1767323045
  // seconds, times 1000.
  EXPECT_EQ(summary.vault->createdAt, 1767323045000);

  ASSERT_TRUE(tv::state_file_write(data, *s));
  const auto j = tv::json_read(get(data / "state.json"));
  EXPECT_EQ((*j.value)["header"]["wrappedVaultKey"], "");
  EXPECT_EQ((*j.value)["header"]["kdfSalt"], "AAEC");
  auto again = tv::state_file_read(data);
  ASSERT_TRUE(again);
  // Compares the whole struct, so a field lost by either the writer or the reader shows up here.
  EXPECT_EQ(*again, *s);

  s->header->createdAt = "yesterday";
  // A time that cannot be parsed becomes 0 in the summary instead of failing it.
  EXPECT_EQ(tv::state_file_summary(*s).vault->createdAt, 0);
}

TEST_F(StateFileTest, SetHeaderClearsRecordsOnlyWhenTheVaultChanges) {
  tv::VaultHeader a;
  a.vaultId = "a";
  tv::VaultHeader a2 = a;
  // Same vault id with a newer revision: the header differs, but the vault does not.
  a2.headerRevision = 5;
  tv::VaultHeader b;
  b.vaultId = "b";
  // Builds a new state for each case, because setting the header changes the state in place.
  auto filled = [] {
    tv::StateFile s;
    s.records["x"] = tv::Record{"ssh_config", "config", 1, "h", std::nullopt};
    s.policies["ssh_config:config"] = tv::SyncPolicy::Ask;
    s.lastSyncAt = 5;
    s.autoSync = false;
    return s;
  };
  struct Case {
    std::optional<tv::VaultHeader> before, after;
    bool cleared;
  };
  // Going from no header to one, or back, counts as a change of vault; no header on both sides
  // does not.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false}, {a, a2, false}, {a, b, true}, {a, std::nullopt, true}, {std::nullopt, a, true}};
  for (const auto& c : cases) {
    auto s = filled();
    s.header = c.before;
    tv::state_file_set_header(s, c.after);
    EXPECT_EQ(s.records.empty(), c.cleared);
    EXPECT_EQ(!s.lastSyncAt.has_value(), c.cleared);
    EXPECT_EQ(s.header, c.after);
    // Policies and autoSync are not tied to a vault and survive each case, unlike the records and
    // the last sync time.
    EXPECT_EQ(s.policies.size(), 1u);
    EXPECT_FALSE(s.autoSync);
  }
}

TEST(SyncUserDir, NameRule) {
  const fs::path base = "/data";
  // 64 characters is the longest id allowed; the list below starts with the empty id and one of
  // 65.
  EXPECT_TRUE(tv::sync_user_dir(base, std::string(64, 'a')));
  EXPECT_EQ(*tv::sync_user_dir(base, "Ab-9_z"), fs::path("/data/sync/Ab-9_z"));
  // Dots and slashes are refused, so an id stays a single folder name and cannot lead out of
  // "sync".
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a/b"),
                                std::string("..") , std::string("caf\xc3\xa9")}) {
    auto r = tv::sync_user_dir(base, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(tv::error_display(r.error()), "invalid name: user id");
  }
}

using LogFileTest = SyncFiles;

TEST_F(LogFileTest, ReadsGoodEntriesAndSkipsBadOnes) {
  EXPECT_TRUE(tv::log_file_from_json(data).empty());
  // The second entry has an unknown level and the third has no time, so both are skipped; the
  // unknown member in the fourth does no harm.
  put(data / "log.json", R"({"entries": [{"at": 1, "level": "info", "message": "a"},
      {"at": 2, "level": "debug", "message": "b"}, {"level": "warn", "message": "c"},
      {"at": 4, "level": "error", "message": "d", "extra": 1}]})");
  const auto log = tv::log_file_from_json(data);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, "a");
  EXPECT_EQ(log[1].level, tv::SyncLogLevel::Error);
  put(data / "log.json", "{broken");
  EXPECT_TRUE(tv::log_file_from_json(data).empty());
}

TEST_F(LogFileTest, LongLogIsReadWholeAndTrimmedByTheNextAppend) {
  std::vector<tv::SyncLogEntry> entries;
  for (int i = 0; i < 600; ++i) entries.push_back({i, tv::SyncLogLevel::Info, "m" + std::to_string(i)});
  const fs::path folder = data / "sync" / "u1";
  // The folder does not exist yet; the write creates it and its parent.
  ASSERT_TRUE(tv::sync_log_write(folder, entries));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto log = tv::log_file_from_json(folder);
  ASSERT_EQ(log.size(), 600u);
  tv::sync_log_push(log, tv::SyncLogLevel::Warn, "new");
  // Only the append trims. 600 entries plus the new one make 601, so the oldest 101, m0 to m100,
  // are dropped and m101 comes first.
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().message, "m101");
  EXPECT_EQ(log.back().message, "new");
  EXPECT_GT(log.back().at, 0);
  const auto j = tv::json_read(get(folder / "log.json"));
  ASSERT_TRUE(j);
  // Unlike the state file, the log carries no version key.
  EXPECT_FALSE(j.value->contains("version"));
}

}  // namespace
