// Binding to the account, the status snapshot, events, the log, automatic sync, the password
// change, the device commands and the background task.
#include <gtest/gtest.h>

#include "app/base64.hpp"
#include "support/sandbox.hpp"
#include "sync/engine/mirror.hpp"
#include "sync/engine/org_engine.hpp"
#include "sync/engine/sync_fixture.hpp"
#include "sync/engine/task.hpp"
#include "vault/keys.hpp"

namespace {

namespace fs = std::filesystem;
using tvpeers::Fault;
using tvtest::run_async;
using tvtest::SimDevice;

// Runs one simulated computer, `a`, against a fake service and checks what the sync commands
// return, log, store and send. Tests that need a second computer build it on the same `fake`,
// usually in its own directory, so the two share nothing but the account. Commands are coroutines
// driven to their end by `run_async`; the background task is started detached instead, so its
// tests wait on request counts, events and the pass lock. `restart()` is the step that makes a
// device read its stored state again.
class Engine : public tvtest::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    a = std::make_unique<SimDevice>(fake, root / "a", "pc-a");
  }
  // Built in `SetUp` after the base has run. As a member of the derived fixture it is destroyed
  // before the inherited members, so the device goes first.
  std::unique_ptr<SimDevice> a;
};

TEST_F(Engine, SnapshotsSignedOutNoVaultLockedAndUnlocked) {
  a->sign_out();
  auto s = a->state();
  // The whole snapshot is compared as text, so key order and the explicit nulls count too: a field
  // that is added, renamed or moved fails here.
  EXPECT_EQ(s.dump(), R"({"status":"signedOut","lastSyncAt":null,"lastError":null,"vault":null,"autoSync":false,"items":[],"identityFingerprint":null,"includeCap":null})");
  EXPECT_EQ(tv::error_kind(a->setup().error()), "notSignedIn");
  a->sign_in();
  s = a->state();
  EXPECT_EQ(s["status"], "noVault");
  EXPECT_EQ(s["autoSync"], true);
  auto set = a->setup();
  ASSERT_TRUE(set);
  const auto fp = (*set)["state"]["identityFingerprint"].get<std::string>();
  // 39 characters with 7 spaces leave 32 others, which is eight groups of four: 8 * 4 + 7 = 39.
  EXPECT_EQ(fp.size(), 39u);
  EXPECT_EQ(std::count(fp.begin(), fp.end(), ' '), 7);
  EXPECT_EQ((*set)["state"]["vault"]["keyVersion"], 1);
  EXPECT_GT((*set)["state"]["vault"]["createdAt"].get<std::int64_t>(), 0);
  // Another device of the account has no key yet: locked once it knows the header.
  SimDevice b(fake, root / "b", "pc-b");
  auto rt = b.rt;
  // The engine is passed as a parameter, not captured: a coroutine's frame keeps its own copy of a
  // parameter, while captures live in the lambda object, a temporary here.
  run_async([](tv::EnginePtr e) -> asio::awaitable<int> {
    co_await tv::sync_header_refresh(e);
    co_return 0;
  }(rt->engine));
  EXPECT_EQ(b.state()["status"], "locked");
}

TEST_F(Engine, KeychainSecretsThatDoNotFit) {
  ASSERT_TRUE(a->setup());
  auto entries = a->keys->entries();
  ASSERT_EQ(entries.size(), 1u);
  // The name is taken from the entry that setup made, so the writes below replace exactly the
  // secret the engine reads and leave one entry.
  const std::string account = entries.begin()->first;
  // 31 bytes: locked, the entry kept.
  ASSERT_TRUE(a->keys->set(account, tv::base64_encode(std::string(31, 'k'))));
  // The running engine already holds the key from setup. The restart makes it go back to the
  // keychain and meet the changed secret.
  a->restart();
  EXPECT_EQ(a->state()["status"], "locked");
  EXPECT_EQ(a->keys->entries().size(), 1u);
  // 32 bytes that do not open the vault: locked, the entry removed.
  ASSERT_TRUE(a->keys->set(account, tv::base64_encode(std::string(32, 'k'))));
  a->restart();
  EXPECT_EQ(a->state()["status"], "locked");
  EXPECT_TRUE(a->keys->entries().empty());
  // A keychain that refuses the key: unlocked anyway, with a warning.
  a->keys->fail_set = true;
  ASSERT_TRUE(a->unlock(tvtest::kStrongPassword));
  // The warning is the last line but one, since unlocking logs one more line after it. With fewer
  // than two lines the index wraps to a huge number and `at` throws, so the test fails without
  // reading outside the log.
  EXPECT_EQ(a->log_messages().at(a->log_messages().size() - 2),
            "The vault key was not saved in the system keychain: OS keychain: locked collection");
}

TEST_F(Engine, EventsAutoSyncAndTheLog) {
  ASSERT_TRUE(a->setup());
  std::vector<std::unique_ptr<tvtest::RecordingChannel>> channels;
  for (int i = 0; i < 9; ++i) {
    channels.push_back(std::make_unique<tvtest::RecordingChannel>("s" + std::to_string(i)));
    ASSERT_TRUE(run_async(tv::cmd_sync_subscribe(a->rt, channels.back()->channel())));
  }
  // Nine subscribed and eight are kept. The last one, `channels[8]`, has to be among them, as the
  // rest of the test reads its events; a limit that turned newcomers away would fail there.
  EXPECT_EQ(a->rt->subscribers.size(), 8u);
  EXPECT_EQ(channels[0]->messages().size(), 1u);
  EXPECT_EQ(channels[8]->messages()[0]["type"], "state");

  tvtest::write_text(a->ssh() / "config", "Host a\n");
  tvtest::write_text(a->ssh() / "more", "Host m\n");
  tvtest::write_text(a->ssh() / "config", "Include more\nHost a\n");
  ASSERT_TRUE(a->sync_now());
  std::vector<tv::Json> progress;
  for (const auto& m : channels[8]->messages()) {
    if (m["type"] == "progress") progress.push_back(m);
  }
  // Guards the three indexed reads below. The total of 2 is `config` plus `more`, which the second
  // version of `config` includes; the pull stage reports 0 of 0 before anything is sent.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0].dump(), R"({"type":"progress","stage":"pull","done":0,"total":0})");
  EXPECT_EQ(progress[1].dump(), R"({"type":"progress","stage":"push","done":1,"total":2})");
  EXPECT_EQ(progress[2].dump(), R"({"type":"progress","stage":"push","done":2,"total":2})");
  const auto msgs = channels[8]->messages();
  bool saw_syncing = false;
  for (const auto& m : msgs) saw_syncing = saw_syncing || (m["type"] == "state" && m["state"]["status"] == "syncing");
  EXPECT_TRUE(saw_syncing);
  EXPECT_EQ(msgs.back()["state"]["status"], "idle");

  (void)a->rt->trigger->drain();  // the setup's own wake-up
  auto off = run_async(tv::cmd_sync_set_auto(a->rt, false));
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["autoSync"], false);
  EXPECT_TRUE(a->rt->trigger->drain().empty()) << "switching off sends no trigger";
  ASSERT_TRUE(run_async(tv::cmd_sync_set_auto(a->rt, true)));
  // The queue was found empty just above, so this single entry can come from nothing but switching
  // automatic sync back on.
  EXPECT_EQ(a->rt->trigger->drain(), std::vector<std::uint8_t>{0});

  const auto log = a->log_messages();
  EXPECT_EQ(log.front(), "Sync vault created");
  EXPECT_EQ(log.back(), "Sync finished: 0 received, 2 sent");
  // The log survives a restart; another account sees its own.
  a->restart();
  EXPECT_EQ(a->log_messages(), log);
  fake.add_user({"u-2", "bo@example.org", "Bo", "", 10});
  // Same directory and device name as `a`, with a different user: the empty log shows that logs
  // are kept apart by account and not by folder.
  SimDevice other(fake, root / "a", "pc-a", "u-2");
  EXPECT_TRUE(other.log_messages().empty());
}

TEST_F(Engine, APassLeavesItsLinesInLogJsonInOrderUnderTheCap) {
  ASSERT_TRUE(a->setup());
  std::string config;
  std::vector<std::string> names{"config"};
  for (int i = 0; i < 15; ++i) {
    const std::string name = "conf.d/h" + std::to_string(i);
    tvtest::write_text(a->ssh() / name, "Host h" + std::to_string(i) + "\n");
    names.push_back(name);
  }
  tvtest::write_text(a->ssh() / "config", "Include conf.d/*\n");
  ASSERT_TRUE(a->sync_now());

  // Computer B already holds 490 entries of its own; the pass adds 17 lines.
  SimDevice b(fake, root / "b", "pc-b");
  ASSERT_TRUE(b.unlock(tvtest::kStrongPassword));
  tv::Json entries = tv::Json::array();
  for (int i = 0; i < 490; ++i) {
    entries.push_back(tv::Json{{"at", 1000 + i}, {"level", "info"}, {"message", "old " + std::to_string(i)}});
  }
  tvtest::write_text(b.sync_dir() / "log.json", tv::Json{{"entries", entries}}.dump());
  // The file was written behind the running engine's back; the restart loads it, so the pass below
  // appends to 490 old entries.
  b.restart();
  ASSERT_EQ(b.log_messages().size(), 490u);
  ASSERT_TRUE(b.sync_now());

  // The lines received, in the order of the item ids, then the summary.
  std::vector<std::pair<std::string, std::string>> by_id;
  // Item ids do not follow the order of the names, so the expected order is worked out at run
  // time: pairs sort by id first, and the name comes along for the message.
  for (const auto& n : names) by_id.emplace_back(tvtest::item_id_of(b, "ssh_config", n), n);
  std::sort(by_id.begin(), by_id.end());
  std::vector<std::string> expected;
  // The pass adds 17 lines: 16 files received (`config` and 15 under `conf.d`) and the summary.
  // With room for 500, 483 old entries stay, so the list starts at 490 - 483 = 7 and "old 0" to
  // "old 6" are dropped.
  for (int i = 490 - (500 - 17); i < 490; ++i) expected.push_back("old " + std::to_string(i));
  for (const auto& [id, n] : by_id) expected.push_back(n + ": received from pc-a");
  expected.push_back("Sync finished: 16 received, 0 sent");
  EXPECT_EQ(b.log_messages(), expected);
  // The file holds the same entries as the log in memory, times and levels included.
  const auto file = tv::json_read(tvtest::read_text(b.sync_dir() / "log.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file.value)["entries"], *run_async(tv::cmd_sync_log(b.rt)));
  b.restart();
  EXPECT_EQ(b.log_messages(), expected);
}

TEST_F(Engine, ARevisionConflictFetchesAgainOnceThenHoldsBack) {
  ASSERT_TRUE(a->setup());
  tvtest::write_text(a->ssh() / "config", "Host a\n");
  const std::string conflict = R"({"error":{"code":"REVISION_CONFLICT","message":"x"}})";
  // The refusal is given twice: the first makes the pass fetch and send again, the second makes it
  // give up on the item. The next pass finds the fault used up and its upload goes through.
  fake.add_fault("PUT", "/api/desktop/sync/items/*", Fault::answer(409, conflict, 2));
  auto r = a->sync_now();
  ASSERT_TRUE(r) << tv::error_display(r.error());
  const auto log = a->log_messages();
  EXPECT_NE(std::find(log.begin(), log.end(), "An item changed on another device: fetching changes again"), log.end());
  EXPECT_EQ((*r)["items"][0]["status"], "conflict");
  // One fetch at the start and one after the first refusal. A third would mean that the pass keeps
  // looping while the service refuses.
  EXPECT_EQ(fake.count("GET", "/api/desktop/sync/items"), 2u);
  ASSERT_TRUE(a->sync_now());
  EXPECT_EQ(a->state()["items"][0]["status"], "synced");
}

TEST_F(Engine, PasswordChangeKeepsThePhraseAndTheItems) {
  auto set = a->setup();
  ASSERT_TRUE(set);
  const std::string phrase = (*set)["recoveryPhrase"];
  tvtest::write_text(a->ssh() / "config", "Host a\n");
  ASSERT_TRUE(a->sync_now());
  auto wrong = run_async(tv::cmd_sync_change_password(a->rt, "nope-nope-nope-1", "another-long-Passphrase-88"));
  EXPECT_EQ(tv::error_kind(wrong.error()), "wrongPassword");
  // The one request counted is the upload from setup; a wrong current password is caught before a
  // new header goes out.
  EXPECT_EQ(fake.count("PUT", "/api/desktop/sync/vault"), 1u) << "nothing sent";
  auto weak = run_async(tv::cmd_sync_change_password(a->rt, tvtest::kStrongPassword, "short"));
  EXPECT_EQ(tv::error_kind(weak.error()), "weakPassword");
  auto changed = run_async(tv::cmd_sync_change_password(a->rt, tvtest::kStrongPassword, "another-long-Passphrase-88"));
  ASSERT_TRUE(changed) << tv::error_display(changed.error());
  EXPECT_EQ(*changed, nullptr);
  auto state = tv::Json::parse(tvtest::read_text(a->sync_dir() / "state.json"));
  EXPECT_EQ(state["header"]["headerRevision"], 2);

  SimDevice b(fake, root / "b", "pc-b");
  EXPECT_EQ(tv::error_kind(b.unlock(tvtest::kStrongPassword).error()), "wrongPassword");
  ASSERT_TRUE(b.unlock(std::nullopt, phrase));
  // Locking first makes the next unlock depend on the new password, not on the key that the
  // recovery phrase has just opened.
  ASSERT_TRUE(run_async(tv::cmd_sync_lock(b.rt)));
  ASSERT_TRUE(b.unlock("another-long-Passphrase-88"));
  ASSERT_TRUE(b.sync_now());
  EXPECT_EQ(tvtest::read_text(b.ssh() / "config"), "Host a\n");
  // A's pass takes the new header without a word: it still opens with A's key.
  ASSERT_TRUE(a->sync_now());
}

TEST_F(Engine, DeviceCommands) {
  a->sign_out();
  EXPECT_EQ(tv::error_kind(run_async(tv::cmd_sync_device_revoke(a->rt, "x")).error()), "notSignedIn");
  a->sign_in();
  // Still without a vault, yet the answer is about the id: its form is checked before the vault
  // matters. Signed out, the same bad id gave "notSignedIn", so that check comes earlier still.
  auto bad = run_async(tv::cmd_sync_device_revoke(a->rt, "x"));
  EXPECT_EQ(tv::error_display(bad.error()), "invalid name: device id must be a UUID");
  ASSERT_TRUE(a->setup());
  tvtest::write_text(a->ssh() / "config", "Host a\n");
  ASSERT_TRUE(a->sync_now());
  SimDevice b(fake, root / "b", "pc-b");
  ASSERT_TRUE(b.unlock(tvtest::kStrongPassword));
  ASSERT_TRUE(b.sync_now());
  auto list = run_async(tv::cmd_sync_devices(a->rt));
  ASSERT_TRUE(list) << tv::error_display(list.error());
  ASSERT_EQ(list->size(), 2u);
  const std::string b_id = b.api->account().device_id;
  std::string upper = b_id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id is sent in upper case and looked for below in its original spelling, so the match must
  // ignore case.
  auto after = run_async(tv::cmd_sync_device_revoke(a->rt, upper));
  ASSERT_TRUE(after) << tv::error_display(after.error());
  bool revoked = false;
  for (const auto& d : *after) revoked = revoked || (d["deviceId"] == b_id && d["revoked"] == true);
  EXPECT_TRUE(revoked);
  EXPECT_EQ(a->log_messages().back(), "Device disconnected from sync");
  // The revoked device: its next write is refused, its files stay.
  tvtest::write_text(b.ssh() / "config", "Host b\n");
  auto refused = b.sync_now();
  EXPECT_EQ(tv::error_kind(refused.error()), "revoked");
  EXPECT_EQ(tvtest::read_text(b.ssh() / "config"), "Host b\n");
}

TEST_F(Engine, TheBackgroundTaskFoldsEditsIntoOnePassAndTheTimerRuns) {
  ASSERT_TRUE(a->setup());
  tv::sync_task_times().local_edit_delay = std::chrono::milliseconds(300);
  // Ten minutes keeps the timer out of the test, so the passes counted below come from the
  // start-up or from a trigger.
  tv::sync_task_times().period = std::chrono::milliseconds(600000);
  tvtest::write_text(a->ssh() / "config", "Host a\n");
  // A pass reads the vault header once, so counting these requests counts passes. An unlock adds
  // one read of its own.
  const auto vault_gets = [&] { return fake.count("GET", "/api/desktop/sync/vault"); };
  (void)a->rt->trigger->drain();  // the setup's own wake-up
  const std::size_t before = vault_gets();
  tv::spawn_detached(tv::sync_watch_task(a->rt, a->rt->trigger));
  // The start-up pass.
  ASSERT_TRUE(tvtest::wait_for([&] { return vault_gets() == before + 1 && !a->rt->engine->passLock.locked(); }));
  EXPECT_TRUE(tvtest::wait_for([&] { return fake.count("PUT", "/api/desktop/sync/items/*") == 0 &&
                                            a->state()["items"][0]["status"] == "synced"; }));
  for (int i = 0; i < 5; ++i) tv::sync_send_trigger(*a->rt, tv::SyncTrigger::LocalEdit);
  ASSERT_TRUE(tvtest::wait_for([&] { return vault_gets() == before + 2; }));
  ASSERT_TRUE(tvtest::wait_for([&] { return !a->rt->engine->passLock.locked(); }));
  // Well past the 300 ms edit delay: a second pass caused by the five triggers would have shown up
  // by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(vault_gets(), before + 2) << "five quick edits make one pass";

  // Automatic sync off: edits start nothing, an unlock still does.
  ASSERT_TRUE(run_async(tv::cmd_sync_set_auto(a->rt, false)));
  tv::sync_send_trigger(*a->rt, tv::SyncTrigger::FilesChanged);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(vault_gets(), before + 2);
  ASSERT_TRUE(a->unlock(tvtest::kStrongPassword));
  ASSERT_TRUE(tvtest::wait_for([&] { return vault_gets() == before + 4; }));  // the unlock's own read, then the pass
  a->rt->trigger->close();
}

}  // namespace

namespace {

TEST_F(Engine, OrganizationCommandsShareTheEngine) {
  tv::SyncOrgEngine org(a->rt->engine);
  EXPECT_FALSE(org.account_keys());
  ASSERT_TRUE(a->setup());
  auto keys = org.account_keys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->owner, "u-1");
  // Addresses are compared, not values: organization work must take the very same lock as the
  // account's passes, or the two could run at once.
  EXPECT_EQ(&org.pass_lock(), &a->rt->engine->passLock);
  EXPECT_EQ(&org.own_writes(), a->own.get());
  org.log_append(tv::SyncLogLevel::Info, "from an organization");
  EXPECT_EQ(a->log_messages().back(), "from an organization");
  ASSERT_TRUE(tvtest::run_async(tv::cmd_sync_lock(a->rt)));
  EXPECT_FALSE(org.account_keys());
}

}  // namespace

namespace {

// A fresh computer of an account whose vault exists: a look-up of the header that fails says
// so instead of "no vault", and the task asks again soon, without waiting for its timer.
TEST_F(Engine, AFailedVaultLookUpIsNotNoVaultAndIsAskedAgainSoon) {
  ASSERT_TRUE(a->setup());
  struct Case {
    const char* name;
    Fault fault;
    const char* failing;  // the status while the service cannot be asked; null: heals at once
  };
  const Case cases[] = {
      {"unavailable twice", Fault::answer(503, R"({"error":{"code":"UNAVAILABLE","message":"down"}})", 2), "offline"},
      {"connection dropped", Fault::drop(), "offline"},
      {"device not registered yet", Fault::answer(403, R"({"error":{"code":"DEVICE_REVOKED","message":"unknown"}})"),
       nullptr},
  };
  tv::sync_task_times().period = std::chrono::milliseconds(600000);
  // With the period at ten minutes, this short first retry is what lets a case recover within the
  // wait below.
  tv::sync_task_times().check_retry_first = std::chrono::milliseconds(200);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case (`b0`, `b1`, `b2`), so a header learned in one cannot hide the
    // failed look-up in the next.
    SimDevice b(fake, root / ("b" + std::to_string(n++)), "pc-b");
    fake.clear_faults();
    fake.add_fault("GET", "/api/desktop/sync/vault", c.fault);
    tvtest::RecordingChannel events;
    ASSERT_TRUE(run_async(tv::cmd_sync_subscribe(b.rt, events.channel())));
    tv::spawn_detached(tv::sync_watch_task(b.rt, b.rt->trigger));
    const auto statuses = [&] {
      std::vector<std::string> out;
      const auto msgs = events.messages();
      // Starts at 1 because message 0 is the snapshot sent on subscribing, before the task has
      // asked for the vault; it may say "noVault" without being wrong.
      for (std::size_t i = 1; i < msgs.size(); ++i) {
        if (msgs[i]["type"] == "state") out.push_back(msgs[i]["state"]["status"].get<std::string>());
      }
      return out;
    };
    EXPECT_TRUE(tvtest::wait_for([&] {
      auto s = statuses();
      return !s.empty() && s.back() == "locked";
    })) << testing::PrintToString(statuses());
    const auto seen = statuses();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "noVault"), 0) << testing::PrintToString(seen);
    // Both sides are booleans, and just whether `failing` is null matters: the dropped and
    // unavailable cases must show "offline", while the unregistered device must heal without
    // showing it.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "offline") > 0, c.failing != nullptr)
        << testing::PrintToString(seen);
    EXPECT_EQ(b.state()["status"], "locked");
    b.rt->trigger->close();
    // `b` is destroyed at the end of this iteration, so a pass still under way has to release the
    // lock first.
    ASSERT_TRUE(tvtest::wait_for([&] { return !b.rt->engine->passLock.locked(); }));
  }
}

// While the service could not be asked, the status carries the reason, and "retry" asks again.
TEST_F(Engine, RetryAsksForTheVaultAgainAfterAFailedLookUp) {
  ASSERT_TRUE(a->setup());
  SimDevice b(fake, root / "b", "pc-b");
  fake.add_fault("GET", "/api/desktop/sync/vault", Fault::answer(503, R"({"error":{"code":"UNAVAILABLE","message":"down"}})"));
  run_async([](tv::EnginePtr e) -> asio::awaitable<int> {
    co_await tv::sync_header_refresh(e);
    co_return 0;
  }(b.rt->engine));
  auto s = b.state();
  EXPECT_EQ(s["status"], "offline");
  EXPECT_EQ(s["lastError"]["kind"], "serviceUnavailable");
  // The fault answered once, so this request finds the vault. The device has no key yet, and the
  // pass reports that as a successful result with status "locked" and the old error cleared.
  auto again = b.sync_now();
  ASSERT_TRUE(again) << tv::error_display(again.error());
  EXPECT_EQ((*again)["status"], "locked");
  EXPECT_EQ((*again)["lastError"], nullptr);
  ASSERT_TRUE(b.unlock(tvtest::kStrongPassword));
}

}  // namespace
