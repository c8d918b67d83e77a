/*
 * Tests the stored host metadata and groups at two levels: the read and write functions called
 * directly for the exact form of the file, and the hosts_meta commands for cleaning, limits and
 * refusals. Both levels work on the same file in the sandbox, so a test can lay down a document or
 * broken bytes and then let a command act on them. The refusal tests compare the file before and
 * after, because a refused command must leave it as it was. The last two tests use threads to show
 * that setters neither lose each other's changes nor overtake a holder of the store's lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/error.hpp"
#include "app/sync_trigger.hpp"
#include "stores/hosts_meta.hpp"
#include "stores/locks.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using tv::HostGroup;
using tv::HostMeta;
using tv::HostsMeta;
using tv::Json;

// Writing through the fixture goes past the checks of the commands, so a test can create documents
// that no command would store, such as a host entry with nothing set.
class HostsMetaStore : public tvtest::Sandbox {
 protected:
  fs::path file() const { return data / "hosts-meta.json"; }
  // A failing ASSERT ends only this helper, not the test that called it.
  void write(const HostsMeta& doc) { ASSERT_TRUE(tv::hosts_meta_write(file(), doc).ok()); }
  // The answer must be a JSON object here. Refusals of malformed arguments are plain strings, and
  // the tests look at those directly.
  static std::string message(const tv::Answer& a) { return a.value.value("message", std::string()); }
};

TEST_F(HostsMetaStore, EmptyDocumentBytes) {
  write(HostsMeta{});
  EXPECT_EQ(tvtest::read_text(file()), "{\n  \"version\": 1,\n  \"hosts\": {},\n  \"groups\": [],\n  \"updatedAt\": 0\n}\n");
  EXPECT_EQ(tvtest::file_mode(file()), 0600u);
  // The version belongs to the file alone; the form handed to callers leaves it out.
  EXPECT_EQ(tv::hosts_meta_to_json(HostsMeta{}), R"({"hosts":{},"groups":[],"updatedAt":0})");
}

TEST_F(HostsMetaStore, WrittenFormWithNullsAndOrder) {
  // The hosts are added as b, A, a but written as A, a, b: the order is by bytes, so capitals come
  // before small letters.
  HostsMeta doc;
  HostMeta b;
  b.tags = {"x"};
  doc.hosts["b"] = b;
  HostMeta big_a;
  big_a.os = "linux";
  big_a.notes = "l1\nl2";
  doc.hosts["A"] = big_a;
  HostMeta a;
  a.group = "g";
  a.color = "#aabbcc";
  a.terminalTheme = "ovd-dark";
  doc.hosts["a"] = a;
  // The quotes in the name check that texts are escaped in both output forms.
  doc.groups = {{"g", "G \"q\"", std::nullopt}};
  // A negative time has no special meaning to the store and must survive writing and reading.
  doc.updatedAt = -5;
  write(doc);
  EXPECT_EQ(tvtest::read_text(file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"hosts\": {\n"
            "    \"A\": {\n"
            "      \"group\": null,\n"
            "      \"tags\": [],\n"
            "      \"os\": \"linux\",\n"
            "      \"color\": null,\n"
            "      \"terminalTheme\": null,\n"
            "      \"notes\": \"l1\\nl2\"\n"
            "    },\n"
            "    \"a\": {\n"
            "      \"group\": \"g\",\n"
            "      \"tags\": [],\n"
            "      \"os\": null,\n"
            "      \"color\": \"#aabbcc\",\n"
            "      \"terminalTheme\": \"ovd-dark\",\n"
            "      \"notes\": \"\"\n"
            "    },\n"
            "    \"b\": {\n"
            "      \"group\": null,\n"
            "      \"tags\": [\n"
            "        \"x\"\n"
            "      ],\n"
            "      \"os\": null,\n"
            "      \"color\": null,\n"
            "      \"terminalTheme\": null,\n"
            "      \"notes\": \"\"\n"
            "    }\n"
            "  },\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"id\": \"g\",\n"
            "      \"name\": \"G \\\"q\\\"\",\n"
            "      \"color\": null\n"
            "    }\n"
            "  ],\n"
            "  \"updatedAt\": -5\n"
            "}\n");
  auto back = tv::hosts_meta_read(data);
  ASSERT_TRUE(back.ok());
  // Equality after the round trip shows that a null in the file and an unset field are the same
  // thing to the reader.
  EXPECT_EQ(*back, doc);
  EXPECT_EQ(tv::hosts_meta_to_json(doc),
            R"({"hosts":{"A":{"group":null,"tags":[],"os":"linux","color":null,"terminalTheme":null,"notes":"l1\nl2"},)"
            R"("a":{"group":"g","tags":[],"os":null,"color":"#aabbcc","terminalTheme":"ovd-dark","notes":""},)"
            R"("b":{"group":null,"tags":["x"],"os":null,"color":null,"terminalTheme":null,"notes":""}},)"
            R"("groups":[{"id":"g","name":"G \"q\"","color":null}],"updatedAt":-5})");
}

TEST_F(HostsMetaStore, LenientReads) {
  // Each row replaces the file and gives its own check of the result. The version number is not
  // judged: a file that says 7 reads as an empty document.
  struct Case {
    const char* what;
    std::string bytes;
    std::function<void(const HostsMeta&)> check;
  } cases[] = {
      {"only version 7", R"({"version":7})", [](const HostsMeta& d) { EXPECT_EQ(d, HostsMeta{}); }},
      {"empty object", "{}", [](const HostsMeta& d) { EXPECT_EQ(d, HostsMeta{}); }},
      {"null group", R"({"hosts":{"w":{"group":null,"os":"beos"}}})",
       [](const HostsMeta& d) {
         ASSERT_EQ(d.hosts.count("w"), 1u);
         EXPECT_EQ(d.hosts.at("w").group, std::nullopt);
         // The reader keeps a system name that the set command refuses, so an entry already on
         // disk does not make the whole file unreadable.
         EXPECT_EQ(d.hosts.at("w").os, "beos");
         EXPECT_TRUE(d.hosts.at("w").tags.empty());
       }},
      {"repeated alias: the later wins", R"({"hosts":{"w":{"notes":"first"},"v":{},"w":{"notes":"second"}}})",
       [](const HostsMeta& d) {
         // Aliases are data, so a repeated one replaces the earlier entry. A repeated field name
         // such as "hosts" or "tags" is an error instead.
         EXPECT_EQ(d.hosts.size(), 2u);
         EXPECT_EQ(d.hosts.at("w").notes, "second");
       }},
      {"negative time", R"({"updatedAt":-5})", [](const HostsMeta& d) { EXPECT_EQ(d.updatedAt, -5); }},
      {"group defaults and unknown keys", R"({"groups":[{"x":{"k":1,"k":2}}],"other":{"a":1,"a":2},"hosts":{"w":{"x":{"k":1,"k":2}}}})",
       [](const HostsMeta& d) {
         // The doubled keys stand inside values the reader does not know, and those are skipped
         // without a complaint.
         ASSERT_EQ(d.groups.size(), 1u);
         EXPECT_EQ(d.groups[0], (HostGroup{"", "", std::nullopt}));
       }},
      {"positional host and group", R"({"hosts":{"p":[null,["t"],"linux"]},"groups":[["g","G"]]})",
       [](const HostsMeta& d) {
         // An array gives the fields in their written order, for a host the group, the tags and
         // the system. Fields beyond its end keep their defaults.
         EXPECT_EQ(d.hosts.at("p").tags, std::vector<std::string>{"t"});
         EXPECT_EQ(d.hosts.at("p").os, "linux");
         EXPECT_EQ(d.groups.at(0).name, "G");
       }},
  };
  for (auto& c : cases) {
    tvtest::write_text(file(), c.bytes);
    auto r = tv::hosts_meta_read(data);
    ASSERT_TRUE(r.ok()) << c.what << ": " << tv::error_display(r.error());
    c.check(*r);
  }
}

TEST_F(HostsMetaStore, BrokenFilesFailEveryCommandAndStayUntouched) {
  // Null is accepted only for optional fields, so it is an error for tags, notes and hosts. Bytes
  // that are not UTF-8 count as a failure of reading, with the kind "io", while wrong content has
  // the kind "other".
  struct Case {
    const char* what;
    std::string bytes;
    std::string kind;
    std::string contains;
  } cases[] = {
      {"empty", "", "other", ""},
      {"white space", " \n\t", "other", ""},
      {"array", "[]", "other", "struct FileIn"},
      {"hosts twice", R"({"hosts":{},"hosts":{}})", "other", "hosts"},
      {"tags twice", R"({"hosts":{"w":{"tags":[],"tags":[]}}})", "other", "tags"},
      {"id twice in a group", R"({"groups":[{"id":"a","id":"b"}]})", "other", "id"},
      {"null tags", R"({"hosts":{"w":{"tags":null}}})", "other", "tags"},
      {"null notes", R"({"hosts":{"w":{"notes":null}}})", "other", "notes"},
      {"null hosts", R"({"hosts":null})", "other", "hosts"},
      {"fractional time", R"({"updatedAt":1.5})", "other", "updatedAt"},
      {"text time", R"({"updatedAt":"5"})", "other", "updatedAt"},
      {"host not an object", R"({"hosts":{"w":5}})", "other", "struct HostMeta"},
      {"group not an object", R"({"groups":[true]})", "other", "struct HostGroup"},
      {"trailing text", "{} {}", "other", ""},
      {"not UTF-8", "{\"hosts\":{\"\xC3\":{}}}", "io", ""},
  };
  // The host setter appears twice, once storing and once clearing. If any of these calls took a
  // broken file for an empty one, it would replace the user's data.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"hosts_meta_get", Json::object()},
      {"hosts_meta_set_host", {{"alias", "web"}, {"meta", {{"notes", "n"}}}}},
      {"hosts_meta_set_host", {{"alias", "web"}}},
      {"hosts_meta_set_groups", {{"groups", Json::array()}}},
  };
  for (auto& c : cases) {
    tvtest::write_text(file(), c.bytes);
    for (auto& [name, args] : calls) {
      auto r = call(name, args);
      ASSERT_FALSE(r.ok) << c.what << " " << name;
      EXPECT_EQ(r.value["kind"], c.kind) << c.what << " " << name;
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the path of the file.
      EXPECT_EQ(message(r).rfind(file().string() + ": ", 0), 0u) << c.what << ": " << message(r);
      EXPECT_NE(message(r).find(c.contains), std::string::npos) << c.what << ": " << message(r);
    }
    // Checked once all the calls have run on the same bytes, so a write by any of them would show.
    EXPECT_EQ(tvtest::read_text(file()), c.bytes) << c.what;
  }
}

TEST_F(HostsMetaStore, GetWithoutAFileCreatesNothing) {
  auto r = call("hosts_meta_get");
  ASSERT_TRUE(r.ok);
  // A missing file is not an error: it reads as an empty document with the time 0.
  EXPECT_EQ(tv::json_compact(r.value), R"({"hosts":{},"groups":[],"updatedAt":0})");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HostsMetaStore, SetHostStoresClearsAndStamps) {
  // Counts the local edits that are reported, so that each successful setter can be matched with
  // one report.
  int triggers = 0;
  tv::set_sync_trigger_sink([&](tv::SyncTrigger t) {
    if (t == tv::SyncTrigger::LocalEdit) ++triggers;
  });
  // Clearing a host that has no entry still writes the file.
  auto cleared = call("hosts_meta_set_host", {{"alias", "web"}, {"meta", nullptr}});
  ASSERT_TRUE(cleared.ok) << cleared.value;
  EXPECT_GT(cleared.value["updatedAt"].get<std::int64_t>(), 0);
  EXPECT_EQ(cleared.value["hosts"], Json::object());
  ASSERT_TRUE(fs::exists(file()));

  // The alias, the system and the tags are trimmed, and blank or repeated tags are dropped, which
  // turns the four tags into a and b. The unknown key x is ignored.
  auto set = call("hosts_meta_set_host",
                  {{"alias", "  web "}, {"meta", {{"tags", {" a ", "a", "", "b"}}, {"os", " linux "}, {"x", 1}}}});
  ASSERT_TRUE(set.ok) << set.value;
  EXPECT_EQ(tv::json_compact(set.value["hosts"]),
            R"({"web":{"group":null,"tags":["a","b"],"os":"linux","color":null,"terminalTheme":null,"notes":""}})");
  // The metadata goes in just as it came out, so a page can send back what it received.
  auto again = call("hosts_meta_set_host", {{"alias", "web"}, {"meta", set.value["hosts"]["web"]}});
  ASSERT_TRUE(again.ok);
  // Two edits can fall on the same clock value, so the time may be equal but must not go back.
  EXPECT_GE(again.value["updatedAt"], set.value["updatedAt"]);
  EXPECT_EQ(tv::json_compact(again.value), tv::json_compact(call("hosts_meta_get").value));

  // Blank metadata is a clearing; a single space of notes is not.
  auto blank = call("hosts_meta_set_host",
                    {{"alias", "web"},
                     {"meta", {{"group", " "}, {"os", ""}, {"color", "  "}, {"terminalTheme", nullptr}, {"tags", {" "}}, {"notes", ""}}}});
  ASSERT_TRUE(blank.ok) << blank.value;
  EXPECT_EQ(blank.value["hosts"], Json::object());
  auto empty_object = call("hosts_meta_set_host", {{"alias", "db"}, {"meta", Json::object()}});
  EXPECT_EQ(empty_object.value["hosts"], Json::object());
  auto space = call("hosts_meta_set_host", {{"alias", "db"}, {"meta", {{"notes", " "}}}});
  EXPECT_EQ(space.value["hosts"]["db"]["notes"], " ");
  // The six edits are cleared, set, again, blank, empty_object and space. Clearing counts as an
  // edit, even for a host without an entry, and the reads add nothing.
  EXPECT_EQ(triggers, 6);
  // The sink refers to the local counter, so it has to be removed before that goes out of scope.
  tv::set_sync_trigger_sink({});
}

TEST_F(HostsMetaStore, SetHostRefusals) {
  write(HostsMeta{});
  const std::string before = tvtest::read_text(file());
  auto alias = call("hosts_meta_set_host", {{"alias", "   "}, {"meta", {{"notes", "n"}}}});
  EXPECT_EQ(message(alias), "invalid name: host alias");
  // The document holds no groups, so any group name is unknown here.
  auto group = call("hosts_meta_set_host", {{"alias", "web"}, {"meta", {{"group", "nope"}}}});
  EXPECT_EQ(group.value["kind"], "invalidName");
  EXPECT_EQ(message(group), "invalid name: group: no such group");
  EXPECT_EQ(tvtest::read_text(file()), before);

  // The alias is checked before the file is touched.
  tvtest::write_text(file(), "broken");
  EXPECT_EQ(message(call("hosts_meta_set_host", {{"alias", "a,b"}})), "invalid name: host alias");

  // In turn: an alias that is a number, a missing alias, metadata that is a text, and a tag that
  // is a number. Such calls are answered with a plain string, not with an object holding kind and
  // message.
  for (const Json& args : {Json{{"alias", 5}}, Json{{"meta", nullptr}}, Json{{"alias", "w"}, {"meta", "x"}},
                           Json{{"alias", "w"}, {"meta", {{"tags", {1}}}}}}) {
    auto r = call("hosts_meta_set_host", args);
    ASSERT_FALSE(r.ok) << args;
    ASSERT_TRUE(r.value.is_string()) << r.value;
    EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `", 0), 0u) << r.value;
  }
}

TEST_F(HostsMetaStore, LimitOfFiveThousandHosts) {
  HostsMeta doc;
  // The document is filled to its limit in memory and written once, which avoids thousands of
  // commands that each rewrite the file.
  for (int i = 0; i < 5000; ++i) doc.hosts["h" + std::to_string(i)].notes = "n";
  write(doc);

  // Replacing an entry does not raise the count, so it must work even when the store is full.
  auto replace = call("hosts_meta_set_host", {{"alias", "h17"}, {"meta", {{"notes", "changed"}}}});
  ASSERT_TRUE(replace.ok) << replace.value;
  EXPECT_EQ(replace.value["hosts"]["h17"]["notes"], "changed");
  const std::string full = tvtest::read_text(file());

  auto added = call("hosts_meta_set_host", {{"alias", "new"}, {"meta", {{"notes", "n"}}}});
  EXPECT_EQ(message(added), "invalid name: hosts: too many entries");
  // Invalid metadata is reported before the limit.
  auto invalid = call("hosts_meta_set_host", {{"alias", "new"}, {"meta", {{"os", "beos"}}}});
  EXPECT_EQ(message(invalid), "invalid name: os: unknown operating system");
  EXPECT_EQ(tvtest::read_text(file()), full);

  // Leaving out the metadata clears the host. That brings the count to 4999 and makes room for
  // exactly one new entry.
  auto cleared = call("hosts_meta_set_host", {{"alias", "h0"}});
  ASSERT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.value["hosts"].size(), 4999u);
  auto refill = call("hosts_meta_set_host", {{"alias", "new"}, {"meta", {{"notes", "n"}}}});
  ASSERT_TRUE(refill.ok) << refill.value;
  EXPECT_EQ(refill.value["hosts"].size(), 5000u);
}

TEST_F(HostsMetaStore, SetGroupsDropsMissingGroupsAndEmptyEntries) {
  // The group "dev" is missing from the list sent below. "only-group" then has nothing left and is
  // removed, "group-and-tag" stays for its tag, and "kept" still has its group. The entry that was
  // blank from the start is swept out as well.
  HostsMeta doc;
  doc.groups = {{"prod", "Prod", std::nullopt}, {"dev", "Dev", std::nullopt}};
  doc.hosts["only-group"].group = "dev";
  doc.hosts["group-and-tag"].group = "dev";
  doc.hosts["group-and-tag"].tags = {"t"};
  doc.hosts["kept"].group = "prod";
  doc.hosts["kept"].notes = "x";
  doc.hosts["empty-from-file"] = HostMeta{};
  write(doc);

  // The first id is trimmed and the colour put into lower case. The second group comes without an
  // id and is given a new one.
  auto r = call("hosts_meta_set_groups", {{"groups", {{{"id", " prod "}, {"name", "Production"}, {"color", "#ABCDEF"}}, {{"name", "New"}}}}});
  ASSERT_TRUE(r.ok) << r.value;
  const Json& hosts = r.value["hosts"];
  EXPECT_EQ(hosts.size(), 2u) << hosts;
  EXPECT_EQ(hosts["kept"]["group"], "prod");
  EXPECT_EQ(hosts["group-and-tag"]["group"], nullptr);
  EXPECT_FALSE(hosts.contains("only-group"));
  EXPECT_FALSE(hosts.contains("empty-from-file"));
  ASSERT_EQ(r.value["groups"].size(), 2u);
  EXPECT_EQ(r.value["groups"][0], (Json{{"id", "prod"}, {"name", "Production"}, {"color", "#abcdef"}}));
  const std::string new_id = r.value["groups"][1]["id"];
  EXPECT_EQ(new_id.size(), 36u);

  auto again = call("hosts_meta_set_groups", {{"groups", r.value["groups"]}});
  ASSERT_TRUE(again.ok);
  // A generated id has to survive the next save, because hosts point to their group by it.
  EXPECT_EQ(again.value["groups"][1]["id"], new_id);

  auto none = call("hosts_meta_set_groups", {{"groups", Json::array()}});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value["groups"], Json::array());
  // With no groups left the host loses its group, but the entry stays because it still has notes.
  EXPECT_EQ(none.value["hosts"]["kept"]["group"], nullptr);
  EXPECT_EQ(tv::json_compact(none.value), tv::json_compact(call("hosts_meta_get").value));
}

TEST_F(HostsMetaStore, SetGroupsValidatesBeforeTouchingTheFile) {
  // The bytes cannot be parsed, so a command that read the file first would answer with the path
  // of the file and not with the limit.
  tvtest::write_text(file(), "not json");
  Json many = Json::array();
  // 201 groups are one more than allowed.
  for (int i = 0; i < 201; ++i) many.push_back({{"id", ""}, {"name", ""}});
  auto r = call("hosts_meta_set_groups", {{"groups", many}});
  EXPECT_EQ(message(r), "invalid name: groups: at most 200");
  // In turn: groups that are not an array, no groups at all, and a group whose name is a number.
  for (const Json& bad : {Json{{"groups", Json::object()}}, Json::object(), Json{{"groups", {{{"name", 1}}}}}}) {
    auto a = call("hosts_meta_set_groups", bad);
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.value.is_string()) << a.value;
  }
  EXPECT_EQ(tvtest::read_text(file()), "not json");
}

TEST_F(HostsMetaStore, ParallelSettersLoseNothing) {
  constexpr int kThreads = 24;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    // The index is copied because the loop goes on changing it while the threads run. The rest is
    // captured by reference and outlives them, since they are joined before the test ends.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        // Each thread keeps to its own alias, so a missing host or an older round can only come
        // from a setter that overwrote the work of another.
        auto r = call("hosts_meta_set_host",
                      {{"alias", "host-" + std::to_string(i)}, {"meta", {{"notes", "round " + std::to_string(round)}}}});
        if (!r.ok) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto doc = tv::hosts_meta_load(data);
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->hosts.size(), static_cast<std::size_t>(kThreads));
  // The rounds of one thread run one after the other, so the note from round 2 must be the last
  // one stored.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(doc->hosts.at("host-" + std::to_string(i)).notes, "round 2");
}

TEST_F(HostsMetaStore, SetterWaitsForTheLockHolder) {
  // A writer holding the lock (as the sync apply does) is never overtaken by a command.
  write(HostsMeta{});
  // Taken before the thread starts, so the command cannot get in first.
  std::unique_lock held(tv::hosts_meta_lock());
  std::atomic<bool> done{false};
  std::thread t([&] {
    auto r = call("hosts_meta_set_host", {{"alias", "web"}, {"meta", {{"notes", "from command"}}}});
    EXPECT_TRUE(r.ok);
    done = true;
  });
  auto doc = tv::hosts_meta_read(data);
  ASSERT_TRUE(doc.ok());
  doc->hosts["sync"].notes = "from sync";
  ASSERT_TRUE(tv::hosts_meta_write(file(), *doc).ok());
  // This cannot fail through slow scheduling: a thread that has not run yet also leaves the flag
  // false.
  EXPECT_FALSE(done.load());
  // The lock must be given up before the join, or the two would wait for each other for ever.
  held.unlock();
  t.join();
  auto after = tv::hosts_meta_load(data);
  ASSERT_TRUE(after.ok());
  // One host comes from the command and one from the direct write. A command that had read the
  // document before that write and stored it afterwards would have dropped "sync".
  EXPECT_EQ(after->hosts.size(), 2u);
}

}  // namespace
