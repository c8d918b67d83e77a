// Files reached through a symbolic link (a dotfiles folder is the common case): sync never
// writes through or over the link, and the item stays in the status list saying why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/sandbox.hpp"
#include "sync/engine/sync_fixture.hpp"

namespace {

namespace fs = std::filesystem;

class Links : public tvtest::TwoDevicesTest {};

const tv::Json* item_named(const tv::Json& state, const std::string& kind, const std::string& name) {
  for (const auto& i : state["items"]) {
    if (i["kind"] == kind && i["name"] == name) return &i;
  }
  return nullptr;
}

TEST_F(Links, LinkedConfigIncludeAndKeyAreListedAsNotSyncedAndNeverWrittenThrough) {
  // The first computer syncs ordinary files of the same names.
  tvtest::write_text(a->ssh() / "config", "Include dots/*\nHost a\n  Port 22\n");
  fs::create_directories(a->ssh() / "dots");
  tvtest::write_text(a->ssh() / "dots" / "work", "Host work\n  Port 2200\n");
  ASSERT_TRUE(a->sync_now());

  // On the second one they live in a dotfiles folder outside ~/.ssh: the config file is a link,
  // the include is reached through a linked folder, and a key is a link.
  const fs::path dots = b->home / "dotfiles";
  fs::create_directories(dots / "ssh.d");
  fs::create_directories(b->ssh());
  const std::string config_text = "Include dots/*\nHost b\n  Port 22\n";
  const std::string work_text = "Host work\n  Port 22\n";
  tvtest::write_text(dots / "config", config_text);
  tvtest::write_text(dots / "ssh.d" / "work", work_text);
  fs::create_symlink(dots / "config", b->ssh() / "config");
  fs::create_symlink(dots / "ssh.d", b->ssh() / "dots");
  ASSERT_EQ(::system(("ssh-keygen -q -t ed25519 -N '' -C linked -f " + (dots / "id_linked").string()).c_str()), 0);
  fs::create_symlink(dots / "id_linked", b->ssh() / "id_linked");
  fs::create_symlink(dots / "id_linked.pub", b->ssh() / "id_linked.pub");

  auto pass = b->sync_now();
  ASSERT_TRUE(pass) << tv::error_display(pass.error());
  EXPECT_EQ(tvtest::read_text(dots / "config"), config_text);
  EXPECT_EQ(tvtest::read_text(dots / "ssh.d" / "work"), work_text);
  EXPECT_TRUE(fs::is_symlink(b->ssh() / "config"));
  EXPECT_TRUE(fs::is_symlink(b->ssh() / "dots"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dots / "ssh.d"), fs::directory_iterator()), 1) << "nothing new beside it";

  const tv::Json state = b->state();
  struct Case {
    const char* kind;
    const char* name;
    fs::path link;
  };
  const Case cases[] = {
      {"sshConfig", "config", b->ssh() / "config"},
      {"sshConfig", "dots/work", b->ssh() / "dots"},
      {"sshKey", "id_linked", b->ssh() / "id_linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tv::Json* item = item_named(state, c.kind, c.name);
    ASSERT_NE(item, nullptr) << state["items"].dump();
    EXPECT_EQ((*item)["status"], "notSynced");
    EXPECT_EQ((*item)["reason"]["code"], "symlink");
    EXPECT_EQ((*item)["reason"]["path"], c.link.string());
    EXPECT_EQ((*item)["reason"]["message"], c.link.string() + " is a symlink and is not synced");
  }

  // The first computer's edit arrives on neither link, pass after pass.
  tvtest::write_text(a->ssh() / "dots" / "work", "Host work\n  Port 2201\n");
  ASSERT_TRUE(a->sync_now());
  ASSERT_TRUE(b->sync_now());
  EXPECT_EQ(tvtest::read_text(dots / "ssh.d" / "work"), work_text);
  EXPECT_EQ(tvtest::read_text(dots / "config"), config_text);
  EXPECT_EQ((*item_named(b->state(), "sshConfig", "dots/work"))["status"], "notSynced");
}

TEST_F(Links, AFolderLinkedInsideTheSshFolderIsNotWrittenThroughEither) {
  fs::create_directories(a->ssh() / "cur");
  tvtest::write_text(a->ssh() / "config", "Include cur/*\n");
  tvtest::write_text(a->ssh() / "cur" / "work", "Host work\n");
  ASSERT_TRUE(a->sync_now());

  // "cur" is a link to a folder that is inside ~/.ssh: the text of the path says nothing of it.
  fs::create_directories(b->ssh() / "v2");
  fs::create_symlink("v2", b->ssh() / "cur");
  tvtest::write_text(b->ssh() / "config", "Include cur/*\n");
  auto pass = b->sync_now();
  ASSERT_TRUE(pass) << tv::error_display(pass.error());
  EXPECT_FALSE(fs::exists(b->ssh() / "v2" / "work")) << "written through the link";
  const tv::Json state = b->state();
  const tv::Json* item = item_named(state, "sshConfig", "cur/work");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ((*item)["status"], "notSynced");
  EXPECT_EQ((*item)["reason"]["path"], (b->ssh() / "cur").string());
}

}  // namespace
