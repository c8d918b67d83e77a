#include <gtest/gtest.h>

#include "sync/merge/json_merge.hpp"
#include "sync/merge/sync_merge.hpp"
#include "sync/merge/text_merge.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/records/documents.hpp"

namespace {

using tv::Json;
using tv::MergeAction;
using tv::SyncItemKind;

Json parse(const std::string& s) { return *tv::json_read(s).value; }

struct Outcome {
  MergeAction action;
  Json data;
};

// Merges as the pass does: local and remote documents with their hashes, remote revision 7.
Outcome merge(SyncItemKind kind, const std::optional<Json>& base, const Json& local, const Json& remote) {
  const auto l = tv::local_item_new(kind, "n", local);
  const Json r = tv::json_sorted(remote);
  const std::string rh = tv::record_base_hash(kind, r);
  auto d = tv::sync_merge(kind, base ? &*base : nullptr, l, tv::MergeRemote{r, rh, 7});
  if (d.action != MergeAction::Report) {
    EXPECT_EQ(d.revision, 7);
  }
  return {d.action, d.data};
}

Json text(const std::string& t) { return Json{{"text", t}}; }
Json lines(std::initializer_list<const char*> l) {
  Json j = Json::object();
  j["lines"] = Json::array();
  for (auto* s : l) j["lines"].push_back(s);
  return j;
}

TEST(TextMerge, LineMergeTable) {
  struct Case {
    const char *base, *ours, *theirs;
    std::optional<std::string> merged;
  };
  const Case cases[] = {
      {"A\nB\nC\nD\n", "A\nB2\nC\nD\n", "A\nB\nC\nD2\n", "A\nB2\nC\nD2\n"},
      {"A\nB\nC\nD\n", "A\nB2\nC\nD\n", "A\nB2\nC\nD\n", "A\nB2\nC\nD\n"},
      {"A\n", "B\n", "C\n", std::nullopt},
      {"A\nB\n", "A\nB\nX\n", "Y\nA\nB\n", "Y\nA\nB\nX\n"},
      // Line ends pass through unchanged, CR LF included.
      {"A\r\nB\r\nC\r\nD\r\n", "A\r\nB2\r\nC\r\nD\r\n", "A\r\nB\r\nC\r\nD2\r\n", "A\r\nB2\r\nC\r\nD2\r\n"},
      {"", "", "x\n", "x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::text_merge3(c.base, c.ours, c.theirs), c.merged) << c.ours << "|" << c.theirs;
}

TEST(SyncMerge, SshConfig) {
  auto m = merge(SyncItemKind::SshConfig, text("A\nB\nC\nD\n"), text("A\nB2\nC\nD\n"), text("A\nB\nC\nD2\n"));
  EXPECT_EQ(m.action, MergeAction::Merge);
  EXPECT_EQ(m.data, text("A\nB2\nC\nD2\n"));
  EXPECT_EQ(merge(SyncItemKind::SshConfig, text("A\n"), text("B\n"), text("C\n")).action, MergeAction::Report);
  // An include added on one side and an edit on the other.
  m = merge(SyncItemKind::SshConfig, text("Include config.d/*\nHost a\n  User x\n"),
            text("Include config.d/*\nInclude work/*\nHost a\n  User x\n"),
            text("Include config.d/*\nHost a\n  User y\n"));
  EXPECT_EQ(m.action, MergeAction::Merge);
  EXPECT_EQ(m.data, text("Include config.d/*\nInclude work/*\nHost a\n  User y\n"));
  // The same on both sides: nothing to merge, the remote already says it.
  EXPECT_EQ(merge(SyncItemKind::SshConfig, text("A\n"), text("B\n"), text("B\n")).action, MergeAction::Apply);
  // No base: a blank side yields.
  m = merge(SyncItemKind::SshConfig, std::nullopt, text(" \n"), text("Host r\n"));
  EXPECT_EQ(m.action, MergeAction::Apply);
  m = merge(SyncItemKind::SshConfig, std::nullopt, text("Host l\n"), text("\t"));
  EXPECT_EQ(m.action, MergeAction::Upload);
  EXPECT_EQ(m.data, text("Host l\n"));
  EXPECT_EQ(merge(SyncItemKind::SshConfig, std::nullopt, text("Host l\n"), text("Host r\n")).action, MergeAction::Report);
}

TEST(SyncMerge, KeysNeverMerge) {
  EXPECT_EQ(merge(SyncItemKind::SshKey, std::nullopt, parse(R"({"private": "a"})"), parse(R"({"private": "a"})")).action,
            MergeAction::Report);
}

TEST(SyncMerge, KnownHostsAgainstTheBase) {
  struct Case {
    std::optional<Json> base;
    Json local, remote, merged;
    MergeAction action;
  };
  const std::vector<Case> cases = {
      // No base: union, local order first.
      {std::nullopt, lines({"a", "b", "a"}), lines({"c", "b"}), lines({"a", "b", "c"}), MergeAction::Merge},
      {std::nullopt, lines({"a"}), lines({"b", "a"}), lines({"a", "b"}), MergeAction::Apply},
      // Removed here, unchanged there: stays removed.
      {lines({"a", "b"}), lines({"a"}), lines({"a", "b"}), lines({"a"}), MergeAction::Upload},
      // Removed there, unchanged here: stays removed.
      {lines({"a", "b"}), lines({"a", "b"}), lines({"a"}), lines({"a"}), MergeAction::Apply},
      // Removed on one side, another line added on the other.
      {lines({"a", "b"}), lines({"a"}), lines({"a", "b", "c"}), lines({"a", "c"}), MergeAction::Merge},
      // Removed on both sides.
      {lines({"a", "b"}), lines({"a"}), lines({"a"}), lines({"a"}), MergeAction::Apply},
  };
  for (const auto& c : cases) {
    auto m = merge(SyncItemKind::KnownHosts, c.base, c.local, c.remote);
    EXPECT_EQ(m.data, c.merged) << c.local.dump() << " " << c.remote.dump();
    EXPECT_EQ(m.action, c.action) << c.local.dump() << " " << c.remote.dump();
  }
}

TEST(SyncMerge, StoreDocuments) {
  auto m = merge(SyncItemKind::HostMeta, std::nullopt,
                 parse(R"({"hosts": {"x": {"notes": "l"}, "s": {"notes": "l"}}, "updatedAt": 5})"),
                 parse(R"({"hosts": {"y": {"notes": "r"}, "s": {"notes": "r"}}, "updatedAt": 7})"));
  EXPECT_EQ(m.action, MergeAction::Merge);
  EXPECT_EQ(m.data["hosts"]["x"]["notes"], "l");
  EXPECT_EQ(m.data["hosts"]["y"]["notes"], "r");
  EXPECT_EQ(m.data["hosts"]["s"]["notes"], "r");  // both changed: the newer document wins
  EXPECT_EQ(m.data["updatedAt"], 7);
  // Equal times prefer this PC.
  m = merge(SyncItemKind::HostMeta, std::nullopt, parse(R"({"hosts": {"s": {"notes": "l"}}, "updatedAt": 5})"),
            parse(R"({"hosts": {"s": {"notes": "r"}}, "updatedAt": 5})"));
  EXPECT_EQ(m.data["hosts"]["s"]["notes"], "l");
  EXPECT_EQ(m.action, MergeAction::Upload);
}

TEST(SyncMerge, SnippetsByIdAndTime) {
  const Json base = parse(R"({"snippets": [
      {"id": "a", "name": "A", "command": "ls", "updatedAt": 1},
      {"id": "b", "name": "B", "command": "pwd", "updatedAt": 1},
      {"id": "c", "name": "C", "command": "id", "updatedAt": 1}]})");
  // a: both changed (name here, command and name there; there is newer); b deleted here,
  // unchanged there; c deleted here, edited there; d added there.
  const Json local = parse(R"({"snippets": [
      {"id": "a", "name": "A-local", "command": "ls", "updatedAt": 2}]})");
  const Json remote = parse(R"({"snippets": [
      {"id": "a", "name": "A-remote", "command": "ls -l", "updatedAt": 3},
      {"id": "b", "name": "B", "command": "pwd", "updatedAt": 1},
      {"id": "c", "name": "C", "command": "id -u", "updatedAt": 4},
      {"id": "d", "name": "D", "command": "w", "updatedAt": 4}]})");
  auto m = merge(SyncItemKind::Snippets, base, local, remote);
  EXPECT_EQ(m.action, MergeAction::Merge);
  const Json& s = m.data["snippets"];
  ASSERT_EQ(s.size(), 3u) << m.data.dump();
  EXPECT_EQ(s[0]["id"], "a");
  EXPECT_EQ(s[0]["name"], "A-remote");
  EXPECT_EQ(s[0]["command"], "ls -l");
  EXPECT_EQ(s[1]["id"], "c");
  EXPECT_EQ(s[1]["command"], "id -u");
  EXPECT_EQ(s[2]["id"], "d");

  // Local newer on the same snippet: members changed on both sides take the local value, a
  // member changed only remotely takes the remote one.
  const Json local2 = parse(R"({"snippets": [{"id": "a", "name": "A-local", "command": "ls", "updatedAt": 9}]})");
  const Json remote2 = parse(R"({"snippets": [{"id": "a", "name": "A-remote", "command": "ls -l", "updatedAt": 3,
      "description": "r"}]})");
  m = merge(SyncItemKind::Snippets, base, local2, remote2);
  EXPECT_EQ(m.data["snippets"][0]["name"], "A-local");
  EXPECT_EQ(m.data["snippets"][0]["command"], "ls -l");
  EXPECT_EQ(m.data["snippets"][0]["description"], "r");
}

TEST(JsonMerge, Rules) {
  auto j = [](const char* s) { return parse(s); };
  auto m3 = [](const Json* b, const Json* o, const Json* t, bool p) { return tv::json_merge3(b, o, t, p); };
  const Json one = j("1"), onef = j("1.0"), txt = j("\"1\"");
  EXPECT_FALSE(tv::json_same(one, onef));
  EXPECT_FALSE(tv::json_same(one, txt));
  EXPECT_TRUE(tv::json_same(j(R"({"a":1,"b":[2]})"), j(R"({"b":[2],"a":1})")));
  // 1 and 1.0 differ, so a change from 1 to 1.0 is a change.
  EXPECT_EQ(*m3(&one, &one, &onef, true), onef);
  // Deleted there, unchanged here: the deletion wins.
  EXPECT_FALSE(m3(&one, &one, nullptr, true));
  // Deleted here, changed there: the preferred side.
  const Json two = j("2");
  EXPECT_EQ(*m3(&one, nullptr, &two, false), two);
  EXPECT_FALSE(m3(&one, nullptr, &two, true));
  // Arrays without ids are taken whole from the preferred side.
  const Json tb = j(R"(["a"])"), to = j(R"(["a","b"])"), tt = j(R"(["c"])");
  EXPECT_EQ(*m3(&tb, &to, &tt, false), tt);
  EXPECT_EQ(*m3(&tb, &to, &tt, true), to);
  EXPECT_EQ(tv::json_updated_at(j(R"({"updatedAt": 1.5})")), std::nullopt);
  EXPECT_EQ(tv::json_updated_at(j(R"({"updatedAt": 9223372036854775808})")), std::nullopt);
  EXPECT_EQ(tv::json_updated_at(j(R"({"updatedAt": -3})")), -3);
}

TEST(JsonMerge, OverlayAndSettingsSameness) {
  EXPECT_EQ(tv::json_overlay(parse(R"({"a": {"x": 1}, "b": 2})"), parse(R"({"a": {"y": 3}})")),
            parse(R"({"a": {"y": 3}, "b": 2})"));
  EXPECT_EQ(tv::json_overlay(parse("[1]"), parse(R"({"a": 1})")), parse("[1]"));
  const Json s13 = parse(R"({"fontSize": 13, "updatedAt": 1})");
  EXPECT_TRUE(tv::app_settings_same(SyncItemKind::AppSettings, s13, parse(R"({"fontSize": 13.0, "updatedAt": 1})")));
  EXPECT_FALSE(tv::app_settings_same(SyncItemKind::AppSettings, s13, parse(R"({"fontSize": 13, "updatedAt": 2})")));
  EXPECT_TRUE(tv::app_settings_same(SyncItemKind::AppSettings, s13, parse(R"({"fontSize": 13, "updatedAt": 1, "x": 5})")));
  EXPECT_FALSE(tv::app_settings_same(SyncItemKind::HostMeta, s13, s13));
}

}  // namespace
