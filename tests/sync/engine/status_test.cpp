// The item list that a pass and a policy change leave, made from what they already hold, is the
// list a reading of every local and remote item gives.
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

// The item list read afresh from every file and the mirror.
tv::Json full_items(SimDevice& d) {
  tv::sync_items_status(*d.rt->engine);
  return d.state()["items"];
}

tv::Json item_named(const tv::Json& items, const std::string& name) {
  for (const auto& i : items) {
    if (i["name"] == name) return i;
  }
  return nullptr;
}

class ItemList : public tvtest::TwoDevicesTest {};

TEST_F(ItemList, APassAndAPolicyChangeLeaveTheListAFullReadingGives) {
  // A: a config whose Include names a file only B has, two included files, a key, known hosts.
  tvtest::write_text(a->ssh() / "config", "Include conf.d/* extra\nHost a\n");
  tvtest::write_text(a->ssh() / "conf.d/one", "Host one\n  Port 1\n\nHost one-b\n  Port 11\n");
  tvtest::write_text(a->ssh() / "conf.d/two", "Host two\n");
  tvtest::write_text(a->ssh() / "known_hosts", "one.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1\n");
  keygen(a->ssh() / "id_a", "a@pc-a");
  ASSERT_TRUE(run_async(tv::cmd_sync_set_policy(a->rt, "sshKey", "id_a", "sync")));
  auto first = a->sync_now();
  ASSERT_TRUE(first) << tv::error_display(first.error());
  EXPECT_EQ((*first)["items"], full_items(*a));

  // B's first sync writes the config: its Include now reaches B's own file, which the pass did not
  // read as an item.
  tvtest::write_text(b->ssh() / "extra", "Host extra\n");
  tvtest::write_text(b->ssh() / "known_hosts", "two.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA2\n");
  auto received = b->sync_now();
  ASSERT_TRUE(received) << tv::error_display(received.error());
  ASSERT_EQ(tvtest::read_text(b->ssh() / "config"), "Include conf.d/* extra\nHost a\n");
  EXPECT_EQ(item_named((*received)["items"], "extra")["status"], "localChanges");
  EXPECT_EQ((*received)["items"], full_items(*b));

  // Edits in different places on both sides: B's pass merges, writes and uploads.
  tvtest::write_text(a->ssh() / "conf.d/one", "Host one\n  Port 2\n\nHost one-b\n  Port 11\n");
  ASSERT_TRUE(a->sync_now());
  tvtest::write_text(b->ssh() / "conf.d/one", "Host one\n  Port 1\n\nHost one-b\n  Port 12\n");
  auto merged = b->sync_now();
  ASSERT_TRUE(merged) << tv::error_display(merged.error());
  ASSERT_EQ(tvtest::read_text(b->ssh() / "conf.d/one"), "Host one\n  Port 2\n\nHost one-b\n  Port 12\n");
  EXPECT_EQ((*merged)["items"], full_items(*b));

  // Policy changes of every kind of item, there and back.
  const std::vector<std::tuple<std::string, std::string, std::string>> changes{
      {"sshConfig", "conf.d/two", "thisPcOnly"}, {"sshConfig", "conf.d/two", "sync"},
      {"sshConfig", "extra", "thisPcOnly"},      {"sshConfig", "extra", "sync"},
      {"sshKey", "id_a", "thisPcOnly"},          {"sshKey", "id_a", "ask"},
      {"sshKey", "id_a", "sync"},                {"knownHosts", "known_hosts", "thisPcOnly"},
      {"knownHosts", "known_hosts", "sync"},     {"sshConfig", "config", "ask"},
  };
  for (const auto& [kind, name, policy] : changes) {
    auto answer = run_async(tv::cmd_sync_set_policy(b->rt, kind, name, policy));
    ASSERT_TRUE(answer) << tv::error_display(answer.error());
    EXPECT_EQ(item_named((*answer)["items"], name)["policy"], policy) << name;
    EXPECT_EQ((*answer)["items"], full_items(*b)) << kind << " " << name << " " << policy;
  }
  // The pass after the changes sends what they allowed and leaves the list a full reading gives.
  auto last = b->sync_now();
  ASSERT_TRUE(last) << tv::error_display(last.error());
  EXPECT_EQ((*last)["items"], full_items(*b));
}

}  // namespace
