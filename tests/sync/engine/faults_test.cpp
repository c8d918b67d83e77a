// Faults of the service during a pass: the pass fails cleanly, nothing local is lost or half
// written, and the next pass converges.
#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using tvpeers::Fault;
using tvtest::SimDevice;

// Two simulated devices, a and b, run passes against one fake service that is told beforehand to
// misbehave. A test arms a fault or turns a knob in the fake, calls sync_now, checks the error and
// the local text, then runs a further pass to see whether the two sides meet again. The fault has
// to be armed before the pass it is meant for, and it is used up by one request, so the following
// pass needs no clearing. A read on b serves as proof that a's text reached the service.
const std::string kItemsPut = "/api/desktop/sync/items/*";
// Requests are matched by path without the query: a request for this path plus
// "?since=0&limit=200" is counted and found under it.
const std::string kFeed = "/api/desktop/sync/items";
const std::string kVault = "/api/desktop/sync/vault";

// Both devices can sync from the start, so the tests call sync_now with no setup or unlock of
// their own.
class PassFaults : public tvtest::TwoDevicesTest {
 protected:
  // Deleted items stay in the service's map with their flag set, so its size would count too many.
  // The callback fills n by reference and has to finish before with_sync returns.
  std::size_t live_items() {
    std::size_t n = 0;
    fake.with_sync("u-1", [&](tvpeers::FakeSync& s) {
      for (const auto& [id, it] : s.items) n += it.deleted ? 0 : 1;
    });
    return n;
  }
};

TEST_F(PassFaults, AnUnavailableServiceLeavesFilesAloneAndTheNextPassConverges) {
  tvtest::write_text(a->ssh() / "config", "Host one\n");
  fake.add_fault("GET", kVault, Fault::answer(503));
  auto down = a->sync_now();
  ASSERT_FALSE(down);
  EXPECT_EQ(tv::error_kind(down.error()), "serviceUnavailable");
  // An unreachable service has a status of its own, apart from "error", which is what an
  // unreadable state file gives.
  EXPECT_EQ(a->state()["status"], "offline");
  const auto log = a->log_messages();
  EXPECT_EQ(log.back(), "Orvendale is unavailable — local files were not changed");
  EXPECT_EQ(tvtest::read_text(a->ssh() / "config"), "Host one\n");

  auto up = a->sync_now();
  ASSERT_TRUE(up) << tv::error_display(up.error());
  EXPECT_EQ((*up)["status"], "idle");
  // b has no copy of its own, so the text it ends up with can only have come through the service.
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host one\n");
}

TEST_F(PassFaults, AnAnswerLostAfterTheServiceStoredTheItem) {
  tvtest::write_text(a->ssh() / "config", "Host one\n");
  // The write reaches the service, its answer never comes back.
  fake.add_fault("PUT", kItemsPut, Fault::drop());
  auto lost = a->sync_now();
  ASSERT_FALSE(lost);
  // The pass failed, yet the count is already 1: the service is now ahead of what this device has
  // recorded.
  EXPECT_EQ(live_items(), 1u);
  // The next pass finds the service holding what this PC holds and only records it.
  auto again = a->sync_now();
  ASSERT_TRUE(again) << tv::error_display(again.error());
  EXPECT_EQ((*again)["items"][0]["status"], "synced");
  // Still 1. A retry that treated the file as new and gave it another id would make this 2.
  EXPECT_EQ(live_items(), 1u);
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host one\n");
}

TEST_F(PassFaults, AStalledServiceTimesOutAndTheNextPassConverges) {
  tvtest::write_text(a->ssh() / "config", "Host one\n");
  ASSERT_TRUE(a->sync_now());
  // b has not synced before, so its text and a's share no base. That is why the later pass ends in
  // a conflict and not in a merge.
  tvtest::write_text(b->ssh() / "config", "Host local\n");
  // The second limit, 500 ms, is far below the 3000 ms stall, so the request ends by timeout and
  // not by a late answer.
  b->api->http->set_timeouts(std::chrono::seconds(5), std::chrono::milliseconds(500));
  fake.add_fault("GET", kFeed, Fault::stall(std::chrono::milliseconds(3000)));
  auto stalled = b->sync_now();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(tv::error_kind(stalled.error()), "serviceUnavailable");
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host local\n");
  // The longer limits come back first, so that the next pass is judged on its result and not on
  // its speed.
  b->api->http->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(30));
  auto next = b->sync_now();
  ASSERT_TRUE(next) << tv::error_display(next.error());
  EXPECT_EQ((*next)["items"][0]["status"], "conflict") << "two texts without a base wait for the user";
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host local\n");
}

TEST_F(PassFaults, KilledBetweenTheUploadsAndTheStateSave) {
  tvtest::write_text(a->ssh() / "config", "Host one\n");
  ASSERT_TRUE(a->sync_now());
  const auto state = a->sync_dir() / "state.json";
  const auto mirror = a->sync_dir() / "remote.json";
  // Taken after the first pass, these copies know "Host one", while the service will hold "Host
  // two" by the time they are put back.
  const std::string old_state = tvtest::read_text(state), old_mirror = tvtest::read_text(mirror);
  tvtest::write_text(a->ssh() / "config", "Host two\n");
  ASSERT_TRUE(a->sync_now());
  // As if the process had died after the upload and before its files were saved.
  tvtest::write_text(state, old_state);
  // Both files go back as a pair from the same moment; an old state beside a newer mirror would be
  // a different situation from the one imitated here.
  tvtest::write_text(mirror, old_mirror);
  // The restart follows the restoring, so the device starts from the old pair of files.
  a->restart();
  auto next = a->sync_now();
  ASSERT_TRUE(next) << tv::error_display(next.error());
  // The local text and the service's both differ from the saved base but equal each other, so this
  // is no conflict.
  EXPECT_EQ((*next)["items"][0]["status"], "synced");
  EXPECT_EQ(tvtest::read_text(a->ssh() / "config"), "Host two\n");
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host two\n");
}

TEST_F(PassFaults, AStuckCursorAndASkippedRevisionFailThePassAndNothingIsLost) {
  tvtest::write_text(a->ssh() / "config", "Host one\n");
  // The knob spoils one write: the pass after the failed one succeeds although nothing resets it.
  fake.with_sync("u-1", [](tvpeers::FakeSync& s) { s.skip_revision = 1; });
  auto skipped = a->sync_now();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(tv::error_display(skipped.error()), "the server assigned an unexpected revision");
  auto adopted = a->sync_now();
  ASSERT_TRUE(adopted) << tv::error_display(adopted.error());

  tvtest::write_text(b->ssh() / "config", "Host mine\n");
  // Set only now, after a's passes are done, so that the pull of b is the one that meets the stuck
  // cursor.
  fake.with_sync("u-1", [](tvpeers::FakeSync& s) { s.stuck_cursor = 1; s.page_size = 1; });
  auto stuck = b->sync_now();
  ASSERT_FALSE(stuck);
  EXPECT_EQ(tv::error_display(stuck.error()), "the server's change cursor did not advance");
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host mine\n");
  // With no mirror on disk the next pull begins again at cursor 0 and cannot skip an item it saw
  // only in the failed one.
  EXPECT_FALSE(fs::exists(b->sync_dir() / "remote.json")) << "a failed pull keeps nothing";
  // Two different texts and no base: the user decides.
  auto conflict = b->sync_now();
  ASSERT_TRUE(conflict) << tv::error_display(conflict.error());
  EXPECT_EQ((*conflict)["items"][0]["status"], "conflict");
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host mine\n");
}

TEST_F(PassFaults, AMalformedFeedAndAnItemThatDoesNotOpen) {
  // An item of the wrong shape fails the whole pass, whereas the well-formed one below, which
  // merely cannot be opened, costs no more than itself.
  fake.add_fault("GET", kFeed, Fault::answer(200, R"({"items":[{"itemId":"x","revision":1,"deleted":true}]})"));
  EXPECT_EQ(tv::error_display(a->sync_now().error()), "the server sent a malformed item");
  fake.add_fault("GET", kFeed, Fault::answer(200, "{\"items\":[{\"itemId\":\"0f8e6b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b\","
                                                  "\"revision\":1,\"keyVersion\":1,\"ciphertext\":\"AAAA\"}]}"));
  // An item that does not open is skipped with a warning; the pass goes on.
  auto skipped = a->sync_now();
  ASSERT_TRUE(skipped) << tv::error_display(skipped.error());
  const auto log = a->log_messages();
  EXPECT_NE(std::find(log.begin(), log.end(), "item 0f8e6b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b is not usable on this PC"), log.end());
  fake.add_fault("GET", kFeed, Fault::answer(200, "{\"items\": ["));
  // The body breaks off inside the array. Only the start of the parser's own message is compared,
  // up to "(Eof".
  EXPECT_NE(tv::error_display(a->sync_now().error()).find("unexpected response from the server (Eof"), std::string::npos);
  ASSERT_TRUE(a->sync_now());
}

TEST_F(PassFaults, ARevokedAnswerRegistersAgainOnceAndAQuotaFailsOnlyItsItem) {
  tvtest::write_text(a->ssh() / "config", "Host one\n");
  tvtest::write_text(a->ssh() / "config.d" / "work", "Host work\n");
  // The Include line makes config.d/work an item of its own, so a pass has two items and a quota
  // can hit one of them.
  tvtest::write_text(a->ssh() / "config", "Include config.d/work\nHost one\n");
  ASSERT_TRUE(a->sync_now());
  // Counted after the first pass, so that earlier registrations do not enter the comparison below.
  const auto posts = fake.count("POST", "/api/desktop/devices");
  fake.add_fault("PUT", kItemsPut, Fault::answer(403, R"({"error":{"code":"DEVICE_REVOKED","message":"x"}})"));
  tvtest::write_text(a->ssh() / "config", "Include config.d/work\nHost two\n");
  auto r = a->sync_now();
  ASSERT_TRUE(r) << tv::error_display(r.error());
  // Exactly one more: the device registered again and finished within the same pass, without
  // repeating the registration.
  EXPECT_EQ(fake.count("POST", "/api/desktop/devices"), posts + 1);

  tvtest::write_text(a->ssh() / "config", "Include config.d/work\nHost three\n");
  tvtest::write_text(a->ssh() / "config.d" / "work", "Host work2\n");
  // The fault hits whichever of the two changed items is sent first; the checks below hold in
  // either order.
  fake.add_fault("PUT", kItemsPut, Fault::answer(403, R"({"error":{"code":"VAULT_QUOTA_EXCEEDED","message":"x"}})"));
  auto quota = a->sync_now();
  // One refused item is enough for the pass to report failure.
  ASSERT_FALSE(quota);
  EXPECT_EQ(tv::error_kind(quota.error()), "quota");
  EXPECT_EQ(a->state()["lastError"]["kind"], "quota");
  // The other item went through; the next pass sends the one that failed.
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Include config.d/work\nHost three\n");
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config.d" / "work"), "Host work2\n");
}

TEST_F(PassFaults, AVaultDeletedOrRecreatedElsewhereLocksThisDevice) {
  tvtest::write_text(a->ssh() / "config", "Host one\n");
  ASSERT_TRUE(a->sync_now());
  // b needs a pass on the first vault, so that it holds a file and a working key when that vault
  // disappears.
  ASSERT_TRUE(b->sync_now());
  ASSERT_TRUE(tvtest::run_async(tv::cmd_sync_reset_vault(a->rt)));
  EXPECT_EQ(a->state()["status"], "noVault");
  EXPECT_FALSE(fs::exists(a->sync_dir() / "remote.json"));
  auto gone = b->sync_now();
  EXPECT_EQ(tv::error_kind(gone.error()), "noVault");
  EXPECT_EQ(b->log_messages().back(), "Sync failed: this account has no sync vault yet");
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host one\n") << "local files stay";

  ASSERT_TRUE(a->setup());
  ASSERT_TRUE(b->unlock(tvtest::kStrongPassword));
  // Reset and setup follow each other with no pass of b between them, so b never sees the account
  // without a vault. It meets a vault its key does not fit, hence "vaultLocked" and not "noVault",
  // even though the password is the same as before.
  ASSERT_TRUE(tvtest::run_async(tv::cmd_sync_reset_vault(a->rt)));
  ASSERT_TRUE(a->setup());
  auto recreated = b->sync_now();
  EXPECT_EQ(tv::error_kind(recreated.error()), "vaultLocked");
  EXPECT_EQ(b->state()["status"], "locked");
}

}  // namespace

namespace {

TEST_F(PassFaults, TheFeedIsReadPageByPageWithProgress) {
  std::string config;
  for (int i = 0; i < 4; ++i) {
    tvtest::write_text(a->ssh() / ("h" + std::to_string(i)), "Host h" + std::to_string(i) + "\n");
    config += "Include h" + std::to_string(i) + "\n";
  }
  tvtest::write_text(a->ssh() / "config", config);
  ASSERT_TRUE(a->sync_now());
  // Set after a's upload, so the small pages apply to the pull of b.
  fake.with_sync("u-1", [](tvpeers::FakeSync& s) { s.page_size = 2; });
  tvtest::RecordingChannel events("events");
  // The subscription precedes the pass; otherwise its progress events would have no listener.
  ASSERT_TRUE(tvtest::run_async(tv::cmd_sync_subscribe(b->rt, events.channel())));
  // Also used as an index below: the requests made so far come first, so the entry at this
  // position is b's first.
  const auto before = fake.count("GET", kFeed);
  auto r = b->sync_now();
  ASSERT_TRUE(r) << tv::error_display(r.error());
  std::vector<std::string> pulls;
  for (const auto& m : events.messages()) {
    if (m["type"] == "progress" && m["stage"] == "pull") pulls.push_back(m.dump());
  }
  // Five items in pages of two: three requests, the first from cursor 0.
  EXPECT_EQ(fake.count("GET", kFeed) - before, 3u);
  ASSERT_EQ(pulls.size(), 3u);
  // The total is not known ahead: it grows with the pages, 2 of 2 after the first and 5 of 5 after
  // the last.
  EXPECT_EQ(pulls[0], R"({"type":"progress","stage":"pull","done":2,"total":2})");
  EXPECT_EQ(pulls[2], R"({"type":"progress","stage":"pull","done":5,"total":5})");
  // The client asks for 200 but receives 2, so a page shorter than its limit must not be taken for
  // the last one.
  EXPECT_EQ(fake.requests_to("GET", kFeed)[before].target, kFeed + "?since=0&limit=200");
  std::size_t applies = 0;
  // The condition is a bool and adds 1 when true. The expected 5 are the four h files and the
  // config.
  for (const auto& m : events.messages()) applies += m["type"] == "progress" && m["stage"] == "apply";
  EXPECT_EQ(applies, 5u);
  EXPECT_EQ(tvtest::read_text(b->ssh() / "h3"), "Host h3\n");
}

}  // namespace
