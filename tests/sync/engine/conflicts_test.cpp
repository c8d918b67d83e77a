// What a pass leaves to the user: keys changed on both devices, items missing on one side,
// policies; and the commands that settle them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sandbox.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tvtest::run_async;
using tvtest::SimDevice;

void keygen(const fs::path& path, const std::string& comment) {
  fs::create_directories(path.parent_path());
  const std::string cmd = "ssh-keygen -q -t ed25519 -N '' -C " + comment + " -f '" + path.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

tv::Json item_named(const tv::Json& state, const std::string& name) {
  for (const auto& i : state["items"]) {
    if (i["name"] == name) return i;
  }
  return nullptr;
}

class Settle : public tvtest::TwoDevicesTest {
 protected:
  tv::Result<tv::Json> policy(SimDevice& d, const std::string& kind, const std::string& name, const std::string& p) {
    return run_async(tv::cmd_sync_set_policy(d.rt, kind, name, p));
  }
};

TEST_F(Settle, ANewKeyWaitsForTheUserAndTwoVersionsOfOneKeyAreAConflict) {
  keygen(a->ssh() / "id_work", "a@pc-a");
  ASSERT_TRUE(a->sync_now());
  EXPECT_EQ(item_named(a->state(), "id_work")["status"], "ask");
  EXPECT_EQ(fake.count("PUT", "/api/desktop/sync/items"), 0u);

  auto bad = policy(*a, "sshKey", "id rsa", "sync");
  EXPECT_EQ(tv::error_display(bad.error()), "invalid name: ssh_key: id rsa");
  auto set = policy(*a, "sshKey", "id_work", "sync");
  ASSERT_TRUE(set) << tv::error_display(set.error());
  EXPECT_EQ(item_named(*set, "id_work")["status"], "localChanges");
  ASSERT_TRUE(a->sync_now());
  EXPECT_EQ(item_named(a->state(), "id_work")["status"], "synced");

  // B had a key of the same name already: a pass never replaces a key pair.
  keygen(b->ssh() / "id_work", "b@pc-b");
  const std::string b_private = tvtest::read_text(b->ssh() / "id_work");
  ASSERT_TRUE(b->sync_now());
  const auto st = b->state();
  EXPECT_EQ(item_named(st, "id_work")["status"], "conflict");
  EXPECT_EQ(tvtest::read_text(b->ssh() / "id_work"), b_private);

  const std::string id = item_named(st, "id_work")["id"];
  auto view = run_async(tv::cmd_sync_conflict(b->rt, id));
  ASSERT_TRUE(view) << tv::error_display(view.error());
  EXPECT_EQ((*view)["kind"], "sshKey");
  EXPECT_EQ((*view)["base"], nullptr);
  EXPECT_EQ((*view)["local"].get<std::string>().find("PRIVATE"), std::string::npos) << "never the private key";
  EXPECT_NE((*view)["remote"].get<std::string>().find("a@pc-a"), std::string::npos);
  auto merged = run_async(tv::cmd_sync_resolve(b->rt, id, "merged", std::string("x")));
  EXPECT_EQ(tv::error_display(merged.error()), "invalid name: a key can only be resolved with one of its versions");

  auto resolved = run_async(tv::cmd_sync_resolve(b->rt, id, "remote", std::nullopt));
  ASSERT_TRUE(resolved) << tv::error_display(resolved.error());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "id_work"), tvtest::read_text(a->ssh() / "id_work"));
  EXPECT_EQ(tvtest::file_mode(b->ssh() / "id_work") & 0777, 0600u);
  EXPECT_EQ(item_named(*resolved, "id_work")["status"], "synced");
  EXPECT_EQ(item_named(*resolved, "id_work")["policy"], "sync");
  bool backup = false;
  for (const auto& e : fs::directory_iterator(b->ssh() / ".ovd-backup")) {
    backup = backup || e.path().filename().string().rfind("key-id_work-", 0) == 0;
  }
  EXPECT_TRUE(backup) << "the replaced key has its backup";
}

TEST_F(Settle, ConcurrentConfigEditsOfOneLineAreResolvedByTheUser) {
  tvtest::write_text(a->ssh() / "config", "Host x\n  Port 1\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  tvtest::write_text(a->ssh() / "config", "Host x\n  Port 2\n");
  tvtest::write_text(b->ssh() / "config", "Host x\n  Port 3\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  const auto item = item_named(b->state(), "config");
  EXPECT_EQ(item["status"], "conflict");
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host x\n  Port 3\n") << "no conflict markers, nothing written";
  auto view = run_async(tv::cmd_sync_conflict(b->rt, item["id"]));
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["local"], "Host x\n  Port 3\n");
  EXPECT_EQ((*view)["remote"], "Host x\n  Port 2\n");
  EXPECT_EQ((*view)["base"], "Host x\n  Port 1\n");
  auto done = run_async(tv::cmd_sync_resolve(b->rt, item["id"], "merged", std::string("Host x\r\n  Port 4\r\n")));
  ASSERT_TRUE(done) << tv::error_display(done.error());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Host x\n  Port 4\n");
  ASSERT_TRUE(a->sync_now());
  EXPECT_EQ(tvtest::read_text(a->ssh() / "config"), "Host x\n  Port 4\n");
  EXPECT_EQ(item_named(a->state(), "config")["status"], "synced");
}

TEST_F(Settle, MissingAndDeletedItems) {
  tvtest::write_text(a->ssh() / "config", "Include extra\n");
  tvtest::write_text(a->ssh() / "extra", "Host extra\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  ASSERT_EQ(tvtest::read_text(b->ssh() / "extra"), "Host extra\n");

  // Gone from B: shown as missing, never deleted on the service by itself.
  fs::remove(b->ssh() / "extra");
  ASSERT_TRUE(b->sync_now());
  const auto missing = item_named(b->state(), "extra");
  EXPECT_EQ(missing["status"], "missingLocal");
  auto restored = run_async(tv::cmd_sync_missing(b->rt, missing["id"], "restore"));
  ASSERT_TRUE(restored) << tv::error_display(restored.error());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "extra"), "Host extra\n");
  auto both = run_async(tv::cmd_sync_missing(b->rt, missing["id"], "restore"));
  EXPECT_EQ(tv::error_display(both.error()), "extra is not missing anywhere");

  // Deleted everywhere from B: A keeps its unchanged copy and is told.
  auto deleted = run_async(tv::cmd_sync_missing(b->rt, missing["id"], "deleteEverywhere"));
  ASSERT_TRUE(deleted) << tv::error_display(deleted.error());
  EXPECT_FALSE(fs::exists(b->ssh() / "extra"));
  ASSERT_TRUE(a->sync_now());
  EXPECT_EQ(item_named(a->state(), "extra")["status"], "deletedElsewhere");
  EXPECT_EQ(tvtest::read_text(a->ssh() / "extra"), "Host extra\n");
  // Restored from A: uploaded on top of the deletion, and B gets it again.
  auto again = run_async(tv::cmd_sync_missing(a->rt, missing["id"], "restore"));
  ASSERT_TRUE(again) << tv::error_display(again.error());
  EXPECT_NE(a->log_messages().back().find("extra: syncing again"), std::string::npos);
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "extra"), "Host extra\n");

  // The main config cannot be deleted here: refused before the service is asked.
  const auto config = item_named(a->state(), "config");
  const auto deletes = fake.requests().size();
  auto refused = run_async(tv::cmd_sync_missing(a->rt, config["id"], "deleteEverywhere"));
  EXPECT_EQ(tv::error_display(refused.error()), "deleting ssh_config from this PC is not supported yet");
  std::size_t sent = 0;
  const auto all = fake.requests();
  for (std::size_t i = deletes; i < all.size(); ++i) sent += all[i].method == "DELETE";
  EXPECT_EQ(sent, 0u);

  // Stop syncing keeps both copies.
  auto stop = run_async(tv::cmd_sync_missing(a->rt, config["id"], "stopSyncing"));
  ASSERT_TRUE(stop) << tv::error_display(stop.error());
  EXPECT_EQ(item_named(*stop, "config")["status"], "thisPcOnly");
  tvtest::write_text(a->ssh() / "config", "Include extra\nHost private\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(tvtest::read_text(b->ssh() / "config"), "Include extra\n") << "a thisPcOnly item never leaves its device";
}

TEST_F(Settle, KnownHostsStayRemovedAndStoresTravel) {
  tvtest::write_text(a->data / "known_hosts", "h1 ssh-ed25519 AAAA1\nh2 ssh-ed25519 AAAA2\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(tvtest::read_text(b->data / "known_hosts"), "h1 ssh-ed25519 AAAA1\nh2 ssh-ed25519 AAAA2\n");
  tvtest::write_text(b->data / "known_hosts", "h2 ssh-ed25519 AAAA2\n");
  ASSERT_TRUE(b->sync_now());
  ASSERT_TRUE(a->sync_now());
  EXPECT_EQ(tvtest::read_text(a->data / "known_hosts"), "h2 ssh-ed25519 AAAA2\n");

  tvtest::write_text(a->data / "snippets.json",
                     R"({"version":1,"snippets":[{"id":"s1","name":"Uptime","command":"uptime","description":"","hosts":[],"updatedAt":5}]})");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  auto snippets = tv::Json::parse(tvtest::read_text(b->data / "snippets.json"));
  ASSERT_EQ(snippets["snippets"].size(), 1u);
  EXPECT_EQ(snippets["snippets"][0]["command"], "uptime");
  EXPECT_EQ(snippets["snippets"][0]["updatedAt"], 5);
}

TEST_F(Settle, ABlankNewDeviceNeverWipesTheVault) {
  tvtest::write_text(a->ssh() / "config", "Host keep\n");
  ASSERT_TRUE(a->sync_now());
  SimDevice c(fake, root / "c", "pc-c");
  tvtest::write_text(c.ssh() / "config", "");
  ASSERT_TRUE(c.unlock(tvtest::kStrongPassword));
  ASSERT_TRUE(c.sync_now());
  EXPECT_EQ(tvtest::read_text(c.ssh() / "config"), "Host keep\n");
  ASSERT_TRUE(a->sync_now());
  EXPECT_EQ(tvtest::read_text(a->ssh() / "config"), "Host keep\n");
}

}  // namespace

namespace {

TEST_F(Settle, ADifferentFileInTheWayIsHeldBackAndLeftAlone) {
  keygen(a->ssh() / "id_x", "a@pc-a");
  ASSERT_TRUE(policy(*a, "sshKey", "id_x", "sync"));
  ASSERT_TRUE(a->sync_now());
  tvtest::write_text(b->ssh() / "id_x", "my notes, not a key\n");
  auto r = b->sync_now();
  ASSERT_TRUE(r) << tv::error_display(r.error());
  EXPECT_EQ(item_named(*r, "id_x")["status"], "conflict");
  EXPECT_EQ(tvtest::read_text(b->ssh() / "id_x"), "my notes, not a key\n");
  const auto log = b->log_messages();
  const std::string expected = "id_x: " + (b->ssh() / "id_x").string() + " already exists and will not be overwritten";
  EXPECT_EQ(std::count(log.begin(), log.end(), expected), 1);
  ASSERT_TRUE(b->sync_now());
  const auto again = b->log_messages();
  EXPECT_EQ(std::count(again.begin(), again.end(), expected), 1) << "warned once";
}

}  // namespace
