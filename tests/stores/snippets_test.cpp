/*
 * Exercises snippets from the validator up to the stored file. The first tests call the validator
 * directly; the rest use a sandbox folder and run the list, save and delete commands against
 * snippets.json, looking at both the reply and the bytes on disk. A successful command replies
 * with the whole list, so its effect can be read from the reply. Save and delete read the existing
 * file before writing, which is why a file that cannot be parsed makes them fail and stays as it
 * was.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/clock.hpp"
#include "app/error.hpp"
#include "app/files.hpp"
#include "app/sync_trigger.hpp"
#include "stores/snippets.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using tv::Json;
using tv::Snippet;

// Repeats a whole string, which the std::string(n, char) constructor cannot do for a letter that
// takes more than one byte.
std::string rep(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

Snippet make(std::string name, std::string command, std::string description = "", std::vector<std::string> hosts = {}) {
  Snippet s;
  s.name = std::move(name);
  s.command = std::move(command);
  s.description = std::move(description);
  s.hosts = std::move(hosts);
  // An old, fixed stamp, so a test can tell whether the validator replaced it with the current
  // time.
  s.updatedAt = 5;
  return s;
}

TEST(SnippetValidate, Rules) {
  const std::string kName = "snippet name: 1–100 characters, no control characters";
  const std::string kCommand = "snippet command: up to 10000 characters, no control characters";
  const std::string kDescription = "snippet description: up to 1000 characters";
  const std::string kAlias = "snippet host alias";
  const std::string kHosts = "snippet hosts: at most 200";
  std::vector<std::string> many;
  // Gives h0 to h199 and then h0 to h49 again: 250 entries, 200 distinct. It passes because
  // repeats are dropped before the limit of 200 is applied; the list below has 201 distinct names
  // and fails.
  for (int i = 0; i < 250; ++i) many.push_back("h" + std::to_string(i % 200));
  std::vector<std::string> too_many;
  for (int i = 0; i < 201; ++i) too_many.push_back("h" + std::to_string(i));
  struct Case {
    const char* what;
    Snippet in;
    std::string error;  // empty: passes
  } cases[] = {
      {"name of 100 letters in another script", make(rep("\xD0\xB6", 100), "x"), ""},
      {"name of 101 letters", make(std::string(101, 'n'), "x"), kName},
      {"name empty", make("  ", "x"), kName},
      {"name with inner tab", make("a\tb", "x"), kName},
      {"name with tabs and line feeds at the ends", make("\t\nok\n\t", "x"), ""},
      {"command CR LF alone", make("n", "\r\n"), kCommand},
      {"command blank", make("n", "  \n\t"), kCommand},
      {"command lone CR", make("n", "a\rb"), kCommand},
      {"command 10000", make("n", std::string(10000, 'c')), ""},
      {"command 10001", make("n", std::string(10001, 'c')), kCommand},
      {"command 10001 bytes that shrink to 10000 by CR LF", make("n", std::string(9999, 'c') + "\r\n"), ""},
      {"description 1000", make("n", "x", std::string(1000, 'd')), ""},
      {"description 1001", make("n", "x", std::string(1001, 'd')), kDescription},
      {"description lone CR", make("n", "x", "a\rb"), kDescription},
      {"host leading hyphen", make("n", "x", "", {"-x"}), kAlias},
      {"host with space", make("n", "x", "", {"a b"}), kAlias},
      {"host empty", make("n", "x", "", {"web", " "}), kAlias},
      {"250 hosts with 50 repeats", make("n", "x", "", many), ""},
      {"201 distinct hosts", make("n", "x", "", too_many), kHosts},
      {"first failing rule decides", make("", "\r", std::string(2000, 'd'), {"-x"}), kName},
  };
  for (auto& c : cases) {
    // The id is a separate argument, so these rows never depend on the id inside the snippet.
    auto r = tv::snippet_validate(c.in, "id-1");
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r ? "" : tv::error_display(r.error()));
    } else {
      // Fatal on purpose, because error() is read right after it.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(tv::error_kind(r.error()), "invalidName") << c.what;
      EXPECT_EQ(tv::error_display(r.error()), "invalid name: " + c.error) << c.what;
    }
  }
}

TEST(SnippetValidate, Normalises) {
  const auto before = tv::now_ms();
  // Each field has its own treatment. The name is trimmed; the command only has CR LF turned into
  // LF and keeps its blank last line; the description gets both. Hosts are trimmed and then freed
  // of repeats, so " web " and "web" merge, while "Web" stays because case counts.
  Snippet in = make(" deploy ", "ls -la\r\n  \r\n", " first\r\nsecond ", {" web ", "web", "db", "Web"});
  in.id = "ignored";
  auto r = tv::snippet_validate(in, "given");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id, "given");
  EXPECT_EQ(r->name, "deploy");
  EXPECT_EQ(r->command, "ls -la\n  \n");
  EXPECT_EQ(r->description, "first\nsecond");
  EXPECT_EQ(r->hosts, (std::vector<std::string>{"web", "db", "Web"}));
  // At least, not greater than: both readings may fall in the same millisecond.
  EXPECT_GE(r->updatedAt, before);

  // Spaces around a command are kept, although a command made of nothing but white space is
  // refused.
  auto spaced = tv::snippet_validate(make("n", "  echo hi  "), "i");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->command, "  echo hi  ");
}

// Fixture for the tests that touch the disk. The sandbox supplies the data folder and call(),
// whose result holds ok and a value: the reply on success, the error otherwise.
class SnippetsStore : public tvtest::Sandbox {
 protected:
  fs::path file() const { return data / "snippets.json"; }
  // Builds the smallest argument save accepts; description, hosts and updatedAt may be left out.
  // An empty id asks for a new snippet, an existing one for a change.
  static Json snippet(const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"name", name}, {"command", "echo " + name}};
  }
  // A file of `n` stored snippets with ids s0, s1, ...
  void store(std::size_t n) {
    std::vector<Snippet> list;
    for (std::size_t i = 0; i < n; ++i) {
      Snippet s = make("n" + std::to_string(i), "c");
      s.id = "s" + std::to_string(i);
      list.push_back(s);
    }
    // Writes past the commands, so a large list needs no save per snippet. A fatal assertion here
    // ends only this helper, not the test that called it.
    ASSERT_TRUE(tv::snippets_write(file(), list).ok());
  }
};

TEST_F(SnippetsStore, EmptyFileBytesAndListWithoutFile) {
  auto list = call("snippets_list");
  ASSERT_TRUE(list.ok) << list.value;
  // Without a file the list is empty, and listing does not create one.
  EXPECT_EQ(list.value, Json::array());
  EXPECT_FALSE(fs::exists(file()));

  // Deleting with no file creates one with an empty list.
  auto del = call("snippets_delete", {{"id", "nope"}});
  ASSERT_TRUE(del.ok) << del.value;
  EXPECT_EQ(tvtest::read_text(file()), "{\n  \"version\": 1,\n  \"snippets\": []\n}\n");
  // Readable and writable by the owner alone.
  EXPECT_EQ(tvtest::file_mode(file()), 0600u);
}

TEST_F(SnippetsStore, SaveCreatesChangesAndKeepsOrder) {
  int triggers = 0;
  // The sink holds a reference to the local counter, so it has to be cleared before the test
  // returns; otherwise a later save would write to a dead variable.
  tv::set_sync_trigger_sink([&](tv::SyncTrigger t) {
    if (t == tv::SyncTrigger::LocalEdit) ++triggers;
  });
  // The updatedAt sent by the caller is not kept: the stored snippet gets a new stamp.
  auto a = call("snippets_save", {{"snippet", {{"name", "a"}, {"command", "ls"}, {"updatedAt", 7}}}});
  // An id that is blank after trimming counts as missing, so this creates a snippet too, placed
  // after the first.
  auto b = call("snippets_save", {{"snippet", {{"id", "   "}, {"name", "b"}, {"command", "pwd"}}}});
  ASSERT_TRUE(a.ok && b.ok) << a.value << b.value;
  ASSERT_EQ(b.value.size(), 2u);
  const std::string id_a = b.value[0]["id"];
  EXPECT_EQ(id_a.size(), 36u);
  EXPECT_NE(b.value[0]["updatedAt"], 7);
  EXPECT_EQ(b.value[1]["name"], "b");

  // The id is trimmed before the lookup, and the match is replaced in place: a2 stays at index 0
  // and b at index 1.
  auto changed = call("snippets_save", {{"snippet", {{"id", " " + id_a + " "}, {"name", "a2"}, {"command", "ls -l"}}}});
  ASSERT_TRUE(changed.ok) << changed.value;
  EXPECT_EQ(changed.value[0]["id"], id_a);
  EXPECT_EQ(changed.value[0]["name"], "a2");
  EXPECT_EQ(changed.value[1]["name"], "b");
  EXPECT_EQ(call("snippets_list").value, changed.value);

  // An id that matches nothing is an error, not a request to create. The message shows the trimmed
  // id.
  auto missing = call("snippets_save", {{"snippet", {{"id", " 5f0c-a "}, {"name", "x"}, {"command", "x"}}}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, (Json{{"kind", "other"}, {"message", "no snippet 5f0c-a"}}));
  // Two creations and one change make three; the listing and the failed save add nothing.
  EXPECT_EQ(triggers, 3);
  tv::set_sync_trigger_sink({});
}

TEST_F(SnippetsStore, BadIdsWriteNothing) {
  // One id has a character outside the permitted set, the other is one past the 64 that still fit.
  // Both are refused as malformed, before the question of whether such a snippet exists.
  for (const std::string& id : {std::string("a/b"), std::string(65, 'a')}) {
    auto r = call("snippets_save", {{"snippet", {{"id", id}, {"name", "x"}, {"command", "x"}}}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, (Json{{"kind", "invalidName"}, {"message", "invalid name: snippet id"}}));
  }
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SnippetsStore, LimitOfAThousand) {
  // 999 stored plus one saved reaches exactly 1000, which is still allowed.
  store(999);
  auto last = call("snippets_save", {{"snippet", snippet("", "last")}});
  ASSERT_TRUE(last.ok) << last.value;
  EXPECT_EQ(last.value.size(), 1000u);
  const std::string before = tvtest::read_text(file());

  // The count is checked before the snippet itself: an empty name still reports the limit.
  auto over = call("snippets_save", {{"snippet", snippet("", "")}});
  ASSERT_FALSE(over.ok);
  EXPECT_EQ(over.value["message"], "invalid name: snippets: at most 1000");
  EXPECT_EQ(tvtest::read_text(file()), before);

  // Changing an existing snippet works at the limit because the count does not grow. Ids were
  // numbered from zero, so s3 sits at index 3.
  auto change = call("snippets_save", {{"snippet", snippet("s3", "changed")}});
  ASSERT_TRUE(change.ok) << change.value;
  EXPECT_EQ(change.value[3]["name"], "changed");
  EXPECT_EQ(change.value.size(), 1000u);
}

TEST_F(SnippetsStore, RepeatedIdsFromAHandEditedFile) {
  // Id d appears at index 0 and again at index 2. Reading accepts this, so the commands need a
  // defined outcome for it: save changes the first match alone, delete removes both.
  tvtest::write_text(file(), R"({"snippets":[{"id":"d","name":"one","command":"1"},{"id":"x","name":"mid","command":"m"},{"id":"d","name":"two","command":"2"}]})");
  auto saved = call("snippets_save", {{"snippet", snippet("d", "first")}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value[0]["name"], "first");
  EXPECT_EQ(saved.value[2]["name"], "two");
  auto del = call("snippets_delete", {{"id", "d"}});
  ASSERT_TRUE(del.ok);
  ASSERT_EQ(del.value.size(), 1u);
  EXPECT_EQ(del.value[0]["id"], "x");
  // The delete id is taken as given: no trimming.
  auto untrimmed = call("snippets_delete", {{"id", " x"}});
  // " x" matches nothing, so the one remaining snippet stays and the reply still has size 1.
  EXPECT_EQ(untrimmed.value.size(), 1u);
}

TEST_F(SnippetsStore, WrittenFormRoundTrips) {
  Snippet s = make("quote\" slash\\ \xC3\xA9", "a\tb\nc", "", {"web"});
  s.id = "s1";
  s.updatedAt = -3;
  s.command += std::string("\x01", 1);  // the writer writes what it is given
  ASSERT_TRUE(tv::snippets_write(file(), {s}).ok());
  // Pins the layout byte for byte: two-space indent, fixed key order and a line feed at the end.
  // Quote, backslash, tab and control characters are escaped, while the accented letter stays as
  // raw UTF-8.
  EXPECT_EQ(tvtest::read_text(file()),
            "{\n  \"version\": 1,\n  \"snippets\": [\n    {\n      \"id\": \"s1\",\n"
            "      \"name\": \"quote\\\" slash\\\\ \xC3\xA9\",\n      \"command\": \"a\\tb\\nc\\u0001\",\n"
            "      \"description\": \"\",\n      \"hosts\": [\n        \"web\"\n      ],\n"
            "      \"updatedAt\": -3\n    }\n  ]\n}\n");
  // The reader takes the data folder, whereas the writer was given the path of the file.
  auto back = tv::snippets_read(data);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0], s);
}

TEST_F(SnippetsStore, BrokenFilesFailAndStayUntouched) {
  struct Case {
    const char* what;
    std::string bytes;
    // Text that is not valid UTF-8 is reported as io; the rows that decode but do not parse or fit
    // the record are reported as other.
    std::string kind;
  } cases[] = {
      {"empty", "", "other"},
      {"white space", "  \n", "other"},
      {"null", "null", "other"},
      {"number", "5", "other"},
      {"unfinished", "{\"snippets\": [", "other"},
      {"trailing", "{} x", "other"},
      {"snippets twice", R"({"snippets":[],"snippets":[]})", "other"},
      {"name twice", R"({"snippets":[{"name":"a","name":"b"}]})", "other"},
      {"updatedAt fraction", R"({"snippets":[{"updatedAt":1.5}]})", "other"},
      {"updatedAt null", R"({"snippets":[{"updatedAt":null}]})", "other"},
      {"hosts of numbers", R"({"snippets":[{"hosts":[1]}]})", "other"},
      {"not UTF-8", "{\"snippets\":[{\"name\":\"\xFF\"}]}", "io"},
  };
  for (auto& c : cases) {
    tvtest::write_text(file(), c.bytes);
    for (const char* cmd : {"snippets_list", "snippets_save", "snippets_delete"}) {
      Json args = Json::object();
      // Each command gets arguments it would accept, so the failure can only come from the file.
      if (std::string(cmd) == "snippets_save") args["snippet"] = snippet("", "n");
      if (std::string(cmd) == "snippets_delete") args["id"] = "x";
      auto r = call(cmd, args);
      ASSERT_FALSE(r.ok) << c.what << " " << cmd;
      EXPECT_EQ(r.value["kind"], c.kind) << c.what << " " << cmd;
      const std::string msg = r.value["message"];
      // rfind with position 0 matches at the start alone, so this demands that the message begins
      // with the file's path.
      EXPECT_EQ(msg.rfind(file().string() + ": ", 0), 0u) << c.what << ": " << msg;
    }
    EXPECT_EQ(tvtest::read_text(file()), c.bytes) << c.what;
  }
}

// Shows what reading lets through. The version is not checked, unknown keys are skipped even when
// they repeat inside, and values the validator would refuse are still listed. Repeating a known
// key, by contrast, is an error in the test above.
TEST_F(SnippetsStore, LenientReads) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t count;
  } cases[] = {
      {"empty object", "{}", 0},
      {"other version and keys", R"({"version":7,"extra":{"a":1,"a":2},"snippets":[{"id":"a","more":{"b":1,"b":2}}]})", 1},
      {"version as text", R"({"version":"x","snippets":[]})", 0},
      {"values the validator refuses", R"({"snippets":[{"id":"a b","name":")" + std::string(300, 'n') + R"("}]})", 1},
      {"positional record", R"({"snippets":[["p","name","cmd"]]})", 1},
  };
  for (auto& c : cases) {
    tvtest::write_text(file(), c.bytes);
    auto r = call("snippets_list");
    ASSERT_TRUE(r.ok) << c.what << ": " << r.value;
    EXPECT_EQ(r.value.size(), c.count) << c.what;
  }
  // The file still holds the last row, a record written as an array. Its elements are taken in the
  // order id, name, command, so the third one is the command.
  EXPECT_EQ(call("snippets_list").value[0]["command"], "cmd");
}

TEST_F(SnippetsStore, ArgumentOfTheWrongShape) {
  auto r = call("snippets_save", {{"snippet", {{"name", 5}}}});
  ASSERT_FALSE(r.ok);
  // An argument that cannot be decoded gives a plain string, unlike the object with kind and
  // message that the store's own errors use.
  EXPECT_TRUE(r.value.is_string());
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `snippet` for command `snippets_save`: ", 0), 0u) << r.value;
  auto missing = call("snippets_save");
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
