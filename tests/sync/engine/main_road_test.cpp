// The main road: a vault set up on one device, unlocked on another, and passes that carry
// edits both ways through the fake service.
#include <gtest/gtest.h>

#include <sstream>

#include "app/text.hpp"
#include "support/sandbox.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using tvtest::SimDevice;

// These tests take a vault through its life on two devices that share one fake service: created on
// a, opened on b by password or recovery phrase, locked, reopened after a restart, and deleted.
// The fixture builds both devices without a vault, so a->setup() has to come before b can unlock,
// and b has to unlock before its passes carry anything. Each device keeps its own folder and key
// store, which is why damage to a's files leaves b working.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Takes the value out of the result without a check, so it suits only places where the lock is
// bound to succeed.
tv::Json run_async_lock(SimDevice& d) { return *tvtest::run_async(tv::cmd_sync_lock(d.rt)); }

class MainRoad : public tvtest::FakeServiceTest {
 protected:
  // The base SetUp comes first because the devices are built from the fake service and the root
  // folder it provides.
  void SetUp() override {
    FakeServiceTest::SetUp();
    a = std::make_unique<SimDevice>(fake, root / "a", "pc-a");
    b = std::make_unique<SimDevice>(fake, root / "b", "pc-b");
  }
  std::unique_ptr<SimDevice> a, b;
};

TEST_F(MainRoad, SetUpUnlockAndCarryEditsBothWays) {
  EXPECT_EQ(a->state()["status"], "noVault");
  auto set = a->setup();
  ASSERT_TRUE(set) << tv::error_display(set.error());
  const std::string phrase = (*set)["recoveryPhrase"];
  EXPECT_EQ(words(phrase).size(), 24u);
  // The phrase has no blanks at either end, so it can be shown and copied as it is.
  EXPECT_EQ(phrase, tv::trim_unicode(phrase));
  EXPECT_EQ((*set)["state"]["status"], "idle");
  // Setup stores one key; it is the entry that later lets a restarted device open by itself.
  EXPECT_EQ(a->keys->entries().size(), 1u);

  tvtest::write_text(a->ssh() / "config", "Host alpha\n  HostName alpha.example\n\nHost beta\n  HostName beta.example\n");
  auto first = a->sync_now();
  ASSERT_TRUE(first) << tv::error_display(first.error());
  EXPECT_EQ((*first)["status"], "idle");
  EXPECT_EQ((*first)["lastError"], nullptr);

  // The other device: locked until unlocked with the password.
  EXPECT_EQ(b->state()["status"], "noVault");
  // Just above, b still reported "noVault" although a had made one: the unlock is where b learns
  // of it.
  auto opened = b->unlock(tvtest::kStrongPassword);
  ASSERT_TRUE(opened) << tv::error_display(opened.error());
  auto pulled = b->sync_now();
  ASSERT_TRUE(pulled) << tv::error_display(pulled.error());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), tvtest::read_text(a->ssh() / "config"));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(tvtest::file_mode(b->ssh() / "config") & 0777, 0600u);
  const auto logged = b->log_messages();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "config: received from pc-a"), logged.end());
  // "0 sent" matters as well: a file just received must not count as a local change and go
  // straight back.
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Sync finished: 1 received, 0 sent"), logged.end());

  // Edits of different lines on both devices merge.
  tvtest::write_text(a->ssh() / "config", "Host alpha\n  HostName alpha2.example\n\nHost beta\n  HostName beta.example\n");
  tvtest::write_text(b->ssh() / "config", "Host alpha\n  HostName alpha.example\n\nHost beta\n  HostName beta2.example\n");
  // The order counts. a uploads alpha2 first, b merges it with its own beta2 against the text both
  // had after the first round, and a needs another pass to fetch the result.
  ASSERT_TRUE(a->sync_now());
  auto merged = b->sync_now();
  ASSERT_TRUE(merged) << tv::error_display(merged.error());
  const std::string both = "Host alpha\n  HostName alpha2.example\n\nHost beta\n  HostName beta2.example\n";
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), both);
  ASSERT_TRUE(a->sync_now());
  EXPECT_EQ(tvtest::read_text(a->ssh() / "config"), both);
  // Every overwritten config has its backup.
  EXPECT_FALSE(fs::is_empty(a->ssh() / ".ovd-backup"));

  // One item on both sides shows that the merge changed the existing entry and did not add a
  // second.
  for (auto* d : {a.get(), b.get()}) {
    auto s = d->state();
    ASSERT_EQ(s["items"].size(), 1u) << s.dump();
    EXPECT_EQ(s["items"][0]["kind"], "sshConfig");
    EXPECT_EQ(s["items"][0]["status"], "synced");
  }
}

TEST_F(MainRoad, TheRecoveryPhraseUnlocksAndBadSecretsAreRefused) {
  auto set = a->setup();
  ASSERT_TRUE(set);
  std::string phrase = (*set)["recoveryPhrase"];
  // Upper case here and blanks around the phrase below show that neither matters when it is typed
  // in. The cast to unsigned char is needed because toupper is undefined for negative values.
  for (auto& c : phrase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto wrong = b->unlock("not-the-password-at-all-9", std::nullopt);
  EXPECT_EQ(tv::error_kind(wrong.error()), "wrongPassword");
  // An empty password and a blank phrase both count as not given, so this is a missing secret and
  // not a wrong one.
  auto neither = b->unlock("", "   ");
  EXPECT_EQ(tv::error_display(neither.error()), "invalid name: a password or a recovery phrase is required");
  auto by_phrase = b->unlock(std::nullopt, "  " + phrase + "\n");
  ASSERT_TRUE(by_phrase) << tv::error_display(by_phrase.error());
  EXPECT_EQ((*by_phrase)["status"], "idle");
  // The same fingerprint shows that the phrase opens the very identity made at setup.
  EXPECT_EQ((*by_phrase)["identityFingerprint"], (*set)["state"]["identityFingerprint"]);

  auto again = b->setup();
  EXPECT_EQ(tv::error_kind(again.error()), "vaultExists");
  // The vault exists here too, yet the answer is "weakPassword": the password is judged before the
  // vault is looked for.
  auto weak = b->setup("password");
  EXPECT_EQ(tv::error_kind(weak.error()), "weakPassword");
}

TEST_F(MainRoad, LockForgetsTheKeyAndAnUnlockSurvivesARestart) {
  ASSERT_TRUE(a->setup());
  a->restart();
  EXPECT_EQ(a->state()["status"], "idle") << "the keychain copy unlocks a new start";
  auto locked = run_async_lock(*a);
  EXPECT_EQ(locked["status"], "locked");
  // The lock has to remove the stored key as well, or the restart below would open the vault again
  // without a password.
  EXPECT_TRUE(a->keys->entries().empty());
  a->restart();
  EXPECT_EQ(a->state()["status"], "locked");
  EXPECT_EQ(tv::error_kind(a->sync_now().error()), "vaultLocked");
  ASSERT_TRUE(a->unlock(tvtest::kStrongPassword));
  a->restart();
  EXPECT_EQ(a->state()["status"], "idle");
}

TEST_F(MainRoad, UnlockOfflineWithTheKnownHeaderAndAfterTheVaultWasDeleted) {
  ASSERT_TRUE(a->setup());
  ASSERT_TRUE(tvtest::run_async(tv::cmd_sync_lock(a->rt)));
  // With the service down, a can still check the password against the header it already knows; b,
  // in the same position below, has none.
  fake.add_fault("GET", "/api/desktop/sync/vault", tvpeers::Fault::answer(503));
  auto offline = a->unlock(tvtest::kStrongPassword);
  ASSERT_TRUE(offline) << tv::error_display(offline.error());
  // Armed again because a's unlock used up the first one.
  fake.add_fault("GET", "/api/desktop/sync/vault", tvpeers::Fault::answer(503));
  auto unknown = b->unlock(tvtest::kStrongPassword);
  EXPECT_EQ(tv::error_kind(unknown.error()), "serviceUnavailable") << "no header known here";

  ASSERT_TRUE(tvtest::run_async(tv::cmd_sync_lock(a->rt)));
  // This time the service answers, and says there is no vault. That answer outweighs the header
  // known locally, unlike the 503 above.
  fake.with_sync("u-1", [](tvpeers::FakeSync& s) { s.header = nullptr; });
  auto gone = a->unlock(tvtest::kStrongPassword);
  EXPECT_EQ(tv::error_kind(gone.error()), "noVault");
  EXPECT_EQ(a->state()["status"], "noVault");
}

TEST_F(MainRoad, AnUnreadableStateFileFailsTheVaultCommandsAndIsKept) {
  ASSERT_TRUE(a->setup());
  const auto state = a->sync_dir() / "state.json";
  tvtest::write_text(state, "{ not json");
  auto r = b->unlock(tvtest::kStrongPassword);
  ASSERT_TRUE(r) << "another device's files are its own";
  // No restart came in between, so the unlock itself has to read the file from disk to notice the
  // damage.
  auto mine = a->unlock(tvtest::kStrongPassword);
  ASSERT_FALSE(mine);
  EXPECT_EQ(tv::error_kind(mine.error()), "other");
  auto reset = tvtest::run_async(tv::cmd_sync_reset_vault(a->rt));
  ASSERT_FALSE(reset);
  EXPECT_EQ(tvtest::read_text(state), "{ not json");
  // The reset must read the local state before it contacts the service; in the other order the
  // vault would be gone and the command would still fail.
  EXPECT_EQ(fake.count("DELETE", "/api/desktop/sync/vault"), 0u) << "nothing was deleted on the service";
}

TEST_F(MainRoad, ACorruptStateFileIsReportedWithItsPathNotAsAMissingVault) {
  ASSERT_TRUE(a->setup());
  ASSERT_TRUE(a->sync_now());
  const auto state = a->sync_dir() / "state.json";
  tvtest::write_text(state, "{ not json");
  // The restart makes the device load the damaged file at its start, where it could be mistaken
  // for having no vault.
  a->restart();
  auto now = a->sync_now();
  ASSERT_FALSE(now);
  EXPECT_EQ(tv::error_kind(now.error()), "other");
  const std::string why = tv::error_display(now.error());
  EXPECT_NE(why.find(state.string()), std::string::npos) << why;
  const auto st = a->state();
  EXPECT_EQ(st["status"], "error") << st.dump();
  // Stops the test here if there is no error object, since reading a string from null would throw
  // on the next line.
  ASSERT_TRUE(st["lastError"].is_object()) << st.dump();
  EXPECT_NE(st["lastError"]["message"].get<std::string>().find(state.string()), std::string::npos) << st.dump();
  EXPECT_EQ(tvtest::read_text(state), "{ not json") << "the file is kept for the user to look at";
}

}  // namespace
