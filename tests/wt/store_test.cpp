/*
 * Checks how tv::wt_store_read and tv::wt_store_write treat the JSON file of profiles and schemes.
 * Tests go through the path given by the fixture: they put text or a folder there, call the reader
 * or writer, then look at the result and at what is left on disk. Reading is expected to change
 * nothing on disk, even when it fails. Accepted variants of the format come back as one in-memory
 * store, which the writer turns into a single exact layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/error.hpp"
#include "support/sandbox.hpp"
#include "wt/model.hpp"

namespace {

namespace fs = std::filesystem;
using tvtest::read_text;
using tvtest::write_text;

class WtStore : public tvtest::Sandbox {
 protected:
  // Only builds the path. Each test decides whether a file, a folder or nothing is there.
  fs::path store() const { return data / "wt-profiles.json"; }
};

TEST_F(WtStore, MissingFileIsEmptyAndCreatesNothing) {
  // The folder goes too, so the last check can tell whether reading created it again.
  fs::remove_all(data);
  auto r = tv::wt_store_read(store());
  ASSERT_TRUE(r) << tv::error_display(r.error());
  EXPECT_EQ(r->store.version, 0u);
  EXPECT_TRUE(r->store.profiles.empty());
  EXPECT_TRUE(r->store.schemes.empty());
  EXPECT_FALSE(r->migrated);
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(WtStore, MalformedFilesFailWithThePath) {
  // Each text breaks one rule, so a failure names the rule. For example, 4294967296 is 2^32, one
  // more than a 32-bit unsigned version can hold, "SSH" shows that kinds are case-sensitive, and
  // "[]  x" has text after a complete value.
  const char* cases[] = {
      "",
      " \n\t ",
      "{\"profiles\": [], // comment\n}",
      "{\"profiles\": [],}",
      "{\"profiles\": null}",
      "{\"profiles\": [], \"profiles\": []}",
      "{\"version\": -1}",
      "{\"version\": 4294967296}",
      "{\"version\": 1.5}",
      "{\"profiles\": [{\"id\": \"a\", \"name\": \"n\"}]}",
      "{\"profiles\": [{\"id\": \"a\", \"name\": \"n\", \"kind\": \"telnet\"}]}",
      "{\"profiles\": [{\"id\": \"a\", \"name\": \"n\", \"kind\": \"SSH\"}]}",
      "{\"profiles\": [{\"id\": \"a\", \"id\": \"b\", \"name\": \"n\", \"kind\": \"ssh\"}]}",
      "{\"profiles\": [{\"id\": \"a\", \"name\": \"n\", \"kind\": \"ssh\", \"fontSize\": \"12\"}]}",
      "{\"schemes\": [{\"name\": \"x\"}]}",
      "[]  x",
  };
  for (const char* text : cases) {
    write_text(store(), text);
    auto r = tv::wt_store_read(store());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(tv::error_kind(r.error()), "other") << text;
    // rfind with start position 0 can match only at the beginning, so this demands that the
    // message starts with the path.
    EXPECT_EQ(tv::error_display(r.error()).rfind(store().string() + ": ", 0), 0u) << tv::error_display(r.error());
    EXPECT_EQ(read_text(store()), text);  // the file is left as it was
  }
}

TEST_F(WtStore, UnreadableFileIsAFileError) {
  // A directory at the file's path makes the read itself fail. It is empty, so fs::remove can
  // clear it for the second half.
  fs::create_directories(store());
  auto r = tv::wt_store_read(store());
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "io");
  fs::remove(store());
  // The byte 0xff never occurs in UTF-8. This counts as "io", unlike the malformed JSON above,
  // which is "other".
  write_text(store(), "{\"profiles\": [{\"id\": \"\xff\", \"name\": \"n\", \"kind\": \"ssh\"}]}");
  r = tv::wt_store_read(store());
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "io");
  EXPECT_NE(tv::error_display(r.error()).find(store().string()), std::string::npos);
}

TEST_F(WtStore, ReadsLooseFormsAndWritesTheFixedOne) {
  // Covers keys in any order, unknown keys, and a profile given as an array. The array's 11
  // entries follow the order of the written keys, from id to fontSize, so "OVD Dark" in eighth
  // place is colorScheme.
  write_text(store(), R"({
  "schemes": [],
  "extra": {"anything": [1, 2]},
  "profiles": [
    {"kind": "command", "name": "PS", "id": "p1", "commandline": "pwsh.exe", "fontSize": 12, "more": true},
    ["p2", "web", {"ssh": null}, "web", null, null, null, "OVD Dark", null, null, null],
    {"id": "p3", "name": "n", "kind": "ssh", "colorScheme": "ovd dark", "fontSize": null}
  ]
})");
  auto r = tv::wt_store_read(store());
  ASSERT_TRUE(r) << tv::error_display(r.error());
  EXPECT_EQ(r->store.version, 0u);
  ASSERT_EQ(r->store.profiles.size(), 3u);
  EXPECT_EQ(r->store.profiles[0].fontSize, 12.0);
  EXPECT_EQ(r->store.profiles[1].kind, tv::ProfileKind::Ssh);
  EXPECT_EQ(r->store.profiles[1].colorScheme, "Tessivar Dark");
  // The renaming matches exact case: "OVD Dark" was replaced, while this spelling stays and is
  // written back unchanged.
  EXPECT_EQ(r->store.profiles[2].colorScheme, "ovd dark");
  EXPECT_TRUE(r->migrated);

  // The file had no version and was read as 0; the caller sets the number that gets written.
  r->store.version = 1;
  ASSERT_TRUE(tv::wt_store_write(store(), r->store));
  // The whole text is compared, so key order, indentation, explicit nulls, 12 becoming 12.0, the
  // dropped unknown keys and the final newline are all fixed.
  EXPECT_EQ(read_text(store()), R"({
  "version": 1,
  "profiles": [
    {
      "id": "p1",
      "name": "PS",
      "kind": "command",
      "host": null,
      "commandline": "pwsh.exe",
      "startingDirectory": null,
      "icon": null,
      "colorScheme": null,
      "tabColor": null,
      "fontFace": null,
      "fontSize": 12.0
    },
    {
      "id": "p2",
      "name": "web",
      "kind": "ssh",
      "host": "web",
      "commandline": null,
      "startingDirectory": null,
      "icon": null,
      "colorScheme": "Tessivar Dark",
      "tabColor": null,
      "fontFace": null,
      "fontSize": null
    },
    {
      "id": "p3",
      "name": "n",
      "kind": "ssh",
      "host": null,
      "commandline": null,
      "startingDirectory": null,
      "icon": null,
      "colorScheme": "ovd dark",
      "tabColor": null,
      "fontFace": null,
      "fontSize": null
    }
  ],
  "schemes": []
}
)");
  EXPECT_EQ(tvtest::file_mode(store()), 0600u);
}

TEST_F(WtStore, VersionIsReadAndTheWriterStoresOne) {
  write_text(store(), R"({"version": 7, "profiles": []})");
  auto r = tv::wt_store_read(store());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->store.version, 7u);
  // The top level may be an array too: version first, then profiles, with schemes left out.
  write_text(store(), R"([3, []])");
  r = tv::wt_store_read(store());
  ASSERT_TRUE(r) << tv::error_display(r.error());
  EXPECT_EQ(r->store.version, 3u);
}

TEST_F(WtStore, WriteCreatesAPrivateFolder) {
  // Both folder levels are missing once data is removed, so the writer has to create the parents
  // itself.
  const fs::path nested = data / "deeper" / "wt-profiles.json";
  fs::remove_all(data);
  tv::WtStore s;
  s.version = 1;
  ASSERT_TRUE(tv::wt_store_write(nested, s));
  EXPECT_EQ(tvtest::file_mode(nested.parent_path()), 0700u);
  EXPECT_EQ(read_text(nested), "{\n  \"version\": 1,\n  \"profiles\": [],\n  \"schemes\": []\n}\n");
}

TEST_F(WtStore, FailedWriteLeavesWhatWasThereAndNoTemporary) {
  // A folder in the file's place makes the rename fail after the temporary file was written.
  write_text(store() / "inside", "previous");
  tv::WtStore s;
  s.version = 1;
  auto w = tv::wt_store_write(store(), s);
  ASSERT_FALSE(w);
  EXPECT_EQ(read_text(store() / "inside"), "previous");
  // Looks for the name fragment anywhere in each entry, so the rest of a temporary name does not
  // matter.
  for (const auto& e : fs::directory_iterator(data)) {
    EXPECT_EQ(e.path().filename().string().find(".ovd-tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
