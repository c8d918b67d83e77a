/*
 * Checks how files in the .ssh and application data folders become sync records, with their text
 * normalised so that equal content gives equal data. Each test puts real files in the fixture's
 * folders and reads them back through sync_local_read. A read ends in one of three ways, which the
 * tests keep apart: an item, a success holding nothing when the file is missing, or an error when
 * something is there that can't be synced.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/error.hpp"
#include "ssh/keys/key_fixtures.hpp"
#include "stores/hosts_meta.hpp"
#include "stores/snippets.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/records/local_read.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using tv::Json;
using tv::SyncItemKind;
namespace fs = std::filesystem;

using LocalReadTest = tvtest::SyncFiles;

TEST_F(LocalReadTest, ConfigMissingLinkedCrlfAndNul) {
  auto none = tv::sync_local_read(folders, SyncItemKind::SshConfig, "config");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  put(ssh / "config", "Host a\r\n  User b\r\n");
  auto item = tv::sync_local_read(folders, SyncItemKind::SshConfig, "config");
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->data["text"], "Host a\n  User b\n");
  // The hash covers the normalised data, not the bytes on disk, so the same config saved with CRLF
  // or with LF has one hash.
  EXPECT_EQ((*item)->hash, tv::record_base_hash(SyncItemKind::SshConfig, (*item)->data));

  // The length is given because the literal would otherwise end at the NUL: six characters of
  // "Host a" plus the NUL make 7.
  put(ssh / "config.d" / "zero", std::string("Host a\0", 7));
  auto nul = tv::sync_local_read(folders, SyncItemKind::SshConfig, "config.d/zero");
  ASSERT_FALSE(nul);
  EXPECT_EQ(tv::error_display(nul.error()), (ssh / "config.d" / "zero").string() + " is not text");

  // The link's target is the config that read well above, so the error can only come from the link
  // itself.
  fs::rename(ssh / "config", ssh / "real");
  fs::create_symlink(ssh / "real", ssh / "config");
  auto link = tv::sync_local_read(folders, SyncItemKind::SshConfig, "config");
  ASSERT_FALSE(link);
  EXPECT_EQ(tv::error_kind(link.error()), "other");
  EXPECT_EQ(tv::error_display(link.error()), (ssh / "config").string() + " is a symlink and is not synced");

  fs::create_directories(ssh / "dir");
  auto dir = tv::sync_local_read(folders, SyncItemKind::SshConfig, "dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(tv::error_kind(dir.error()), "unsupported");
}

TEST(HomeRelative, OnlyWherePathsStart) {
  const std::string h = "/home/ann";
  struct Case {
    const char* in;
    const char* out;
  };
  // The home must be followed by a slash and something more. "/home/anna/k" begins with
  // "/home/ann", but an "a" comes next, so it stays; "/home/ann/" has nothing after the slash and
  // stays too. HostName takes no path, so its value is left alone even when it looks like one. In
  // a quoted argument the path starts after the quote.
  const Case cases[] = {
      {"  IdentityFile /home/ann/.ssh/id_ed25519\n", "  IdentityFile ~/.ssh/id_ed25519\n"},
      {"IdentityFile=/home/ann/k", "IdentityFile=~/k"},
      {"IdentityFile /home/anna/k", "IdentityFile /home/anna/k"},
      {"IdentityFile ~/k", "IdentityFile ~/k"},
      {"HostName /home/ann/x", "HostName /home/ann/x"},
      {"# IdentityFile /home/ann/k", "# IdentityFile /home/ann/k"},
      {"IdentityFile /home/ann/", "IdentityFile /home/ann/"},
      {"Include /home/ann/a /opt/home/ann/b \"/home/ann/c d\"", "Include ~/a /opt/home/ann/b \"~/c d\""},
      // The same text inside another argument is no path start and stays.
      {"ControlPath /tmp/home/ann/x /home/ann/y", "ControlPath /tmp/home/ann/x ~/y"},
      {"CertificateFile\t/home/ann/c.pub", "CertificateFile\t~/c.pub"},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::ssh_config_line_home_relative(c.in, h), c.out) << c.in;
  EXPECT_EQ(tv::ssh_config_home_relative("Host x\n  IdentityFile /home/ann/k\nUser /home/ann/z", h),
            "Host x\n  IdentityFile ~/k\nUser /home/ann/z");
  // A root home becomes empty text, and an empty home turns the rewriting off; otherwise every
  // absolute path, such as /k, would count as lying under home. The trailing slash is cut so that
  // both spellings of a home match alike.
  EXPECT_EQ(tv::sync_home_text("/"), "");
  EXPECT_EQ(tv::sync_home_text("/home/ann/"), "/home/ann");
  EXPECT_EQ(tv::ssh_config_home_relative("IdentityFile /k", ""), "IdentityFile /k");
}

TEST_F(LocalReadTest, ConfigReadIsHomeRelative) {
  // The home here is the fixture's own, which shows that the read itself does the rewriting and
  // takes the home from its folders.
  put(ssh / "config", "IdentityFile " + home.string() + "/.ssh/id\n");
  auto item = tv::sync_local_read(folders, SyncItemKind::SshConfig, "config");
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->data["text"], "IdentityFile ~/.ssh/id\n");
}

TEST_F(LocalReadTest, KeyPairs) {
  ASSERT_TRUE(tvtest::keygen(ssh / "id_work", "ed25519", "", "me@pc"));
  // CRLF in the private file is read as LF.
  std::string priv = get(ssh / "id_work");
  const std::string pub_line = tvtest::keygen_public(ssh / "id_work");
  std::string crlf;
  // Puts a CR before each LF, so the file differs from priv in its line ends alone.
  for (char c : priv) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  put(ssh / "id_work", crlf);
  auto item = tv::sync_local_read(folders, SyncItemKind::SshKey, "id_work");
  ASSERT_TRUE(item) << tv::error_display(item.error());
  ASSERT_TRUE(*item);
  const Json& d = (*item)->data;
  EXPECT_EQ(d["private"], priv);
  EXPECT_EQ(d["public"], pub_line);
  EXPECT_EQ(d["fingerprint"], tvtest::keygen_fingerprint(ssh / "id_work.pub"));
  EXPECT_EQ(d["comment"], "me@pc");
  EXPECT_EQ(d["algorithm"].get<std::string>().empty(), false);

  // The private key alone is still an item: public becomes null and is not filled in from the
  // private half.
  fs::remove(ssh / "id_work.pub");
  item = tv::sync_local_read(folders, SyncItemKind::SshKey, "id_work");
  ASSERT_TRUE(item && *item);
  EXPECT_TRUE((*item)->data["public"].is_null());

  // A file of that name that holds no private key is in the way, not missing.
  put(ssh / "id_copy", pub_line + "\n");
  auto copy = tv::sync_local_read(folders, SyncItemKind::SshKey, "id_copy");
  ASSERT_FALSE(copy);
  EXPECT_EQ(tv::error_kind(copy.error()), "alreadyExists");
  // Nothing has this name, so the read succeeds with no item, unlike id_copy, where a file
  // occupies the name.
  auto none = tv::sync_local_read(folders, SyncItemKind::SshKey, "id_none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(LocalReadTest, KnownHostsUnion) {
  auto none = tv::sync_local_read(folders, SyncItemKind::KnownHosts, "known_hosts");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Five lines with content go in and three come out. The CR and the outer spaces are trimmed, the
  // comment and the blank line are dropped, and the line with the byte 0xff, which is not UTF-8,
  // costs only itself. File order is kept, not sorted.
  put(ssh / "known_hosts", "b k2\r\n# comment\n\n  a k1  \nbad \xff line\nc k3\n");
  auto only_user = tv::sync_local_read(folders, SyncItemKind::KnownHosts, "known_hosts");
  ASSERT_TRUE(only_user && *only_user);
  EXPECT_EQ((*only_user)->data["lines"], Json({"b k2", "a k1", "c k3"}));
  // The application's own file comes first, giving c k3 and d k4 once each. The user's file then
  // adds b k2 and a k1; its c k3 is already in.
  put(data / "known_hosts", "c k3\nd k4\nd k4\n");
  auto both = tv::sync_local_read(folders, SyncItemKind::KnownHosts, "known_hosts");
  ASSERT_TRUE(both && *both);
  EXPECT_EQ((*both)->data["lines"], Json({"c k3", "d k4", "b k2", "a k1"}));
}

TEST_F(LocalReadTest, StoreDocuments) {
  for (auto k : {SyncItemKind::HostMeta, SyncItemKind::AppSettings, SyncItemKind::Snippets}) {
    auto none = tv::sync_local_read(folders, k, std::string(tv::record_fixed_name(k)));
    ASSERT_TRUE(none);
    // A store never saved gives no item, not a record full of defaults.
    EXPECT_FALSE(*none) << tv::record_kind_text(k);
  }
  put(data / "terminal-settings.json", R"({"version": 1, "fontSize": 14, "theme": "ovd-light"})");
  auto t = tv::sync_local_read(folders, SyncItemKind::AppSettings, "terminal");
  ASSERT_TRUE(t && *t);
  // The type needs its own check, because the JSON library holds 14 and 14.0 equal. The file has
  // an integer and the record a float, so both spellings end up as one form.
  EXPECT_TRUE((*t)->data["fontSize"].is_number_float());
  EXPECT_EQ((*t)->data["fontSize"], 14.0);
  EXPECT_EQ((*t)->data["theme"], "ovd-light");
  // The file has no cursorBlink, so this also shows that settings it lacks are filled in.
  EXPECT_EQ((*t)->data.begin().key(), "cursorBlink");  // members in ascending order

  put(data / "hosts-meta.json", R"({"version": 1, "hosts": {"web": {"tags": ["a"], "notes": "n"}}, "updatedAt": 3})");
  auto m = tv::sync_local_read(folders, SyncItemKind::HostMeta, "hosts");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->data["hosts"]["web"]["group"], nullptr);
  EXPECT_EQ((*m)->data["updatedAt"], 3);

  put(data / "snippets.json", R"({"version": 1, "snippets": [{"id": "s1", "name": "n", "command": "ls"}]})");
  auto s = tv::sync_local_read(folders, SyncItemKind::Snippets, "snippets");
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->data["snippets"][0]["command"], "ls");
  // A time the file lacks is left out, not set to zero or null; the hosts document above carried
  // its 3 through.
  EXPECT_FALSE((*s)->data.contains("updatedAt"));

  // A file that doesn't parse must be an error: read as missing, it would look as if the user had
  // no snippets.
  put(data / "snippets.json", "{broken");
  auto bad = tv::sync_local_read(folders, SyncItemKind::Snippets, "snippets");
  ASSERT_FALSE(bad);
  EXPECT_EQ(tv::error_kind(bad.error()), "other");
}

TEST_F(LocalReadTest, LimitsAndNames) {
  // The limit is inclusive: 100 bytes are refused at 99 and accepted at 100.
  put(ssh / "big", std::string(100, 'x'));
  auto r = tv::sync_file_read_limited(ssh / "big", 99);
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_display(r.error()), (ssh / "big").string() + " is too large");
  EXPECT_TRUE(tv::sync_file_read_limited(ssh / "big", 100));
  // In UTF-8 the byte 0xe9 opens a longer sequence that never follows here. The file is 4 bytes,
  // far below the limit, so the refusal is about the encoding.
  put(ssh / "latin1", "caf\xe9");
  auto l = tv::sync_file_read_limited(ssh / "latin1", 100);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().code, tv::ErrorCode::Io);
  // A name that climbs out of .ssh is refused as a name, whether or not such a file exists. A
  // slash alone is fine, as config.d/work shows.
  auto bad = tv::sync_local_read(folders, SyncItemKind::SshConfig, "../x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(tv::error_kind(bad.error()), "invalidName");
  EXPECT_EQ(*tv::sync_config_path(home, "config.d/work"), ssh / "config.d" / "work");
}

}  // namespace
