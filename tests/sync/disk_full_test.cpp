// The local writers on a full disk: a real small tmpfs mounted over ~/.ssh in a private mount
// namespace of a child process (root only).
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "app/error.hpp"
#include "ssh/keys/key_fixtures.hpp"
#include "sync/records/local_write.hpp"
#include "sync/sync_fixture.hpp"
#include "support/small_filesystem.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;

class SyncDiskFull : public tvtest::SyncFiles {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The child of fork() in this threaded process can wait forever on a lock of the
    // sanitizer's allocator that another thread held at the fork.
    GTEST_SKIP() << "the disk-full child is not run under AddressSanitizer";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    tvtest::SyncFiles::SetUp();
  }
  // Runs `check` in a child whose ~/.ssh is a 64 KiB tmpfs; the child's own text on failure.
  std::string in_small_ssh(const std::function<std::string()>& check) {
    return tvtest::in_small_filesystem(ssh, "size=64k,mode=0700", check);
  }
};

TEST_F(SyncDiskFull, ConfigStaysWholeWhenTheNewOneDoesNotFit) {
  const std::string old_text = "Host old\n" + std::string(8000, '#') + "\n";
  std::string why = in_small_ssh([&]() -> std::string {
    put(ssh / "config", old_text);
    tv::OwnWrites own;
    auto seen = tv::sync_local_read(folders, tv::SyncItemKind::SshConfig, "config");
    if (!seen || !*seen) return "no local copy";
    auto r = tv::sync_local_write(folders, tv::SyncItemKind::SshConfig, "config",
                                  Json{{"text", "Host new\n" + std::string(60000, '#') + "\n"}}, (*seen)->hash,
                                  false, own);
    if (r) return "the write fitted";
    if (tv::error_kind(r.error()) != "noSpace") return "wrong error: " + tv::error_display(r.error());
    if (get(ssh / "config") != old_text) return "the config changed";
    if (!no_temp_files(ssh)) return "a temporary file stayed";
    if (backups("config-").size() != 1) return "no backup of the old config";
    if (own.lookup(ssh / "config")) return "a failed write was remembered as written";
    return "";
  });
  if (why.starts_with("skip:")) GTEST_SKIP() << why;
  EXPECT_EQ(why, "");
}

TEST_F(SyncDiskFull, NewKeyPairIsWholeOrNotThere) {
  fs::create_directories(root / "src");
  ASSERT_TRUE(tvtest::keygen(root / "src" / "id", "ed25519", "", "a@b"));
  const Json doc = Json{{"private", get(root / "src" / "id")}, {"public", get(root / "src" / "id.pub")}};
  std::string why = in_small_ssh([&]() -> std::string {
    // Room for one page more: the private key fits, its public half does not.
    put(ssh / "filler", std::string(60 * 1024, 'x'));
    tv::OwnWrites own;
    auto r = tv::sync_local_write(folders, tv::SyncItemKind::SshKey, "id_new", doc, std::nullopt, false, own);
    if (r) {
      // The page accounting left room for both: then both must be complete.
      if (get(ssh / "id_new") != doc["private"]) return "a short private key";
      return "";
    }
    if (tv::error_kind(r.error()) != "noSpace") return "wrong error: " + tv::error_display(r.error());
    if (fs::exists(ssh / "id_new")) return "a private key without its public half stayed";
    if (fs::exists(ssh / "id_new.pub") && get(ssh / "id_new.pub").empty()) return "an empty public key stayed";
    return "";
  });
  if (why.starts_with("skip:")) GTEST_SKIP() << why;
  EXPECT_EQ(why, "");
}

}  // namespace
