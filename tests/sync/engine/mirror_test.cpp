// remote.json: this PC's copy of the vault as the service holds it.
#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "sync/engine/mirror.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// The mirror functions are called directly on a folder: items are merged in memory by
// mirror_upsert, saved by mirror_write and loaded by mirror_read for a given vault id. A missing
// file or one of another vault reads as a fresh mirror at cursor 0, while a malformed one is an
// error that names its path. The last test leaves the file aside and sends sync commands through
// the dispatcher with nobody signed in.
class MirrorFile : public tvtest::FakeServiceTest {};

// The fields follow from the revision so that a mix-up shows: wire("b", 5) has seq 50 and the
// ciphertext "blob5".
tv::WireItem wire(std::string id, std::int64_t rev, bool deleted = false) {
  tv::WireItem w;
  w.itemId = std::move(id);
  w.revision = rev;
  w.seq = rev * 10;
  w.ciphertext = "blob" + std::to_string(rev);
  w.keyVersion = 1;
  w.deleted = deleted;
  w.deviceId = "d";
  return w;
}

TEST_F(MirrorFile, ReadWriteAndUpsert) {
  auto fresh = tv::mirror_read(root, "v1");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->vaultId, "v1");
  EXPECT_EQ(fresh->cursor, 0);

  tv::Mirror m = *fresh;
  tv::mirror_upsert(m, wire("b", 5));
  tv::mirror_upsert(m, wire("b", 4));
  EXPECT_EQ(m.items["b"].revision, 5) << "an older revision keeps the stored entry";
  auto same = wire("b", 5);
  same.deviceId = "e";
  tv::mirror_upsert(m, same);
  EXPECT_EQ(m.items["b"].deviceId, "e") << "an equal revision replaces it";
  tv::mirror_upsert(m, wire("a", 2, true));
  // The incoming item carried "blob2"; a deleted entry keeps its revision but not its content.
  EXPECT_TRUE(m.items["a"].ciphertext.empty());
  m.cursor = 42;
  ASSERT_TRUE(tv::mirror_write(m, root));
  const std::string text = tvtest::read_text(root / "remote.json");
  // rfind with position 0 is a test for a prefix, so this fixes the order and the indentation of
  // the first fields.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"vaultId\": \"v1\",\n  \"cursor\": 42,", 0), 0u) << text;
  // "a" was added after "b" but is written before it: the entries are ordered by id, not by
  // arrival.
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_NE(text.find("\"ciphertext\": \"\""), std::string::npos);
  EXPECT_EQ(tvtest::file_mode(root / "remote.json") & 0777, 0600u);

  auto back = tv::mirror_read(root, "v1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cursor, 42);
  EXPECT_EQ(back->items, m.items);
  auto other = tv::mirror_read(root, "v2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->cursor, 0) << "another vault's mirror is never used";
  EXPECT_TRUE(other->items.empty());
}

TEST_F(MirrorFile, LenientAndStrictReading) {
  tvtest::write_text(root / "remote.json", R"({"vaultId":"v","items":{"x":{"revision":3}},"extra":1})");
  auto lenient = tv::mirror_read(root, "v");
  ASSERT_TRUE(lenient);
  // Only the revision was given. The other fields take their defaults, and the absent version and
  // the unknown "extra" are accepted.
  EXPECT_EQ(lenient->items["x"], (tv::RemoteBlob{3, 0, false, 0, "", ""}));
  // Among these, the first has an item without a revision, and the last has text after the closing
  // brace.
  for (const char* bad : {R"({"vaultId":"v","items":{"x":{"seq":3}}})", R"({"vaultId":"v","items":{"x":{"revision":1,"ciphertext":"YQ"}}})",
                          R"({"vaultId":"v"} x)"}) {
    tvtest::write_text(root / "remote.json", bad);
    auto r = tv::mirror_read(root, "v");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(tv::error_kind(r.error()), "other");
    EXPECT_EQ(tv::error_display(r.error()).rfind((root / "remote.json").string() + ": ", 0), 0u);
  }
  tv::mirror_file_remove(root);
  EXPECT_FALSE(fs::exists(root / "remote.json"));
  tv::mirror_file_remove(root);  // a missing file is no error
}

// A mirror read or written before is taken again only for the very same text: another program
// rewriting the file at once, to the same size, is read.
TEST_F(MirrorFile, ReadAgainAfterAnotherWriter) {
  tv::Mirror m;
  m.vaultId = "v1";
  tv::mirror_upsert(m, wire("b", 5));
  ASSERT_TRUE(tv::mirror_write(m, root));
  const fs::path file = root / "remote.json";
  std::string text = tvtest::read_text(file);
  // Each step swaps one digit, 5 to 6 and then 6 to 7, so the file keeps its size and is rewritten
  // at once. Size alone cannot reveal the change, nor can a coarse timestamp.
  for (const auto& [from, to] : {std::pair{"\"revision\": 5", "\"revision\": 6"}, {"\"revision\": 6", "\"revision\": 7"}}) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string(from).size(), to);
    tvtest::write_text(file, text);
    auto back = tv::mirror_read(root, "v1");
    ASSERT_TRUE(back);
    // Index 12 of the replacement text is its digit, so '6' - '0' gives 6 in the first round and 7
    // in the second.
    EXPECT_EQ(back->items["b"].revision, to[12] - '0') << text;
  }
  // Read twice unchanged: the same mirror both times.
  auto again = tv::mirror_read(root, "v1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items["b"].revision, 7);
  // Removed right after a successful read, so a remembered copy would show up as an item below.
  tv::mirror_file_remove(root);
  auto gone = tv::mirror_read(root, "v1");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->items.empty()) << "a removed file is a fresh mirror";
}

// The whole program: the runtime is registered and answers through the dispatcher.
class SyncCommands : public tvtest::Sandbox {};

TEST_F(SyncCommands, AnswerThroughTheDispatcher) {
  auto s = call("sync_state");
  ASSERT_TRUE(s.ok) << s.value.dump();
  EXPECT_EQ(s.value["status"], "signedOut");
  auto log = call("sync_log");
  ASSERT_TRUE(log.ok);
  EXPECT_TRUE(log.value.is_array());
  auto now = call("sync_now");
  ASSERT_FALSE(now.ok);
  EXPECT_EQ(now.value["kind"], "notSignedIn");
  tvtest::RecordingChannel events("sync");
  // The argument refers to the channel by name, and the last map ties that name to the real one.
  // The state then arrives as an event, while the command itself returns null.
  auto sub = call("sync_subscribe", {{"onEvent", {{"$channel", "sync"}}}}, {{"sync", events.channel()}});
  ASSERT_TRUE(sub.ok) << sub.value.dump();
  EXPECT_EQ(sub.value, nullptr);
  // Waits for the first event before index 0 is read, since it need not be there when the call
  // returns.
  ASSERT_TRUE(events.wait_messages(1));
  EXPECT_EQ(events.messages()[0]["state"]["status"], "signedOut");
  // The choice is left out. The complaint is about the argument and not about signing in, so
  // arguments are checked first.
  auto bad = call("sync_resolve", {{"itemId", "x"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(bad.value.dump().find("invalid args `choice` for command `sync_resolve`"), std::string::npos);
}

}  // namespace
