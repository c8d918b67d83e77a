/*
 * Drives the ssh_config_read and ssh_config_write commands through the sandbox and checks both the
 * answer and what is on disk afterwards. A write carries the new text and the original the editor
 * started from. It goes through if the disk still holds that original, line ends aside, or if
 * overwrite is set, and a replaced file is first copied to the backup folder. The answer holds the
 * stored file, the hosts and warnings loaded anew and the path of the backup. A test that writes
 * repeatedly without overwrite must therefore pass the text on disk as the next original.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/clock.hpp"
#include "ssh/config/config.hpp"
#include "ssh/config/edit.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using tv::Json;
using tvtest::file_mode;
using tvtest::read_text;
using tvtest::write_text;

namespace {

class SshConfigEdit : public tvtest::Sandbox {
 protected:
  fs::path ssh() const { return home / ".ssh"; }
  fs::path config() const { return ssh() / "config"; }
  fs::path backups() const { return ssh() / ".ovd-backup"; }
  // Overwrite is off unless asked for, so a plain call goes through the comparison with the
  // original.
  tv::Answer write(const std::string& text, const std::string& original, bool overwrite = false) {
    return call("ssh_config_write", {{"text", text}, {"original", original}, {"overwrite", overwrite}});
  }
  std::vector<std::string> backup_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing backup folder gives an empty list instead of an exception.
    // Folder order is unspecified, hence the sorting afterwards.
    for (const auto& e : fs::directory_iterator(backups(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SshConfigEdit, NewFileFromNothing) {
  auto r = call("ssh_config_read");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, Json({{"path", config().string()}, {"text", ""}, {"exists", false}, {"lineEnding", "lf"}}));

  auto w = write("Host web\n  HostName web.lan\n", "");
  ASSERT_TRUE(w.ok) << w.value;
  // Both are created private to the owner: 0700 for the folder, 0600 for the file.
  EXPECT_EQ(file_mode(ssh()), 0700u);
  EXPECT_EQ(file_mode(config()), 0600u);
  EXPECT_EQ(read_text(config()), "Host web\n  HostName web.lan\n");
  // There was no earlier file to keep, so the backup is null and not even its folder is made.
  EXPECT_EQ(w.value["backup"], nullptr);
  EXPECT_FALSE(fs::exists(backups()));
  std::vector<std::string> keys;
  // Walking the answer collects the keys in their stored order, so the check covers the order as
  // well as the names.
  for (auto it = w.value.begin(); it != w.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "hosts", "warnings", "backup"}));
  EXPECT_EQ(w.value["file"], Json({{"path", config().string()},
                                   {"text", "Host web\n  HostName web.lan\n"},
                                   {"exists", true},
                                   {"lineEnding", "lf"}}));
  ASSERT_EQ(w.value["hosts"].size(), 1u);
  // The hosts in the answer must equal what loading the stored file and resolving its alias gives
  // directly.
  EXPECT_EQ(w.value["hosts"][0], tv::ssh_host_json(tv::ssh_host_resolve(
                                     tv::ssh_config_load(config(), home).blocks, "web", home, tv::default_ssh_user())));
  EXPECT_EQ(w.value["warnings"], Json::array());
}

TEST_F(SshConfigEdit, CrlfFilesStayCrlfAndLfFilesStayLf) {
  write_text(config(), "\xEF\xBB\xBFHost a\r\n  Port 2\r\n");
  auto r = call("ssh_config_read");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["text"], "Host a\n  Port 2\n");
  EXPECT_EQ(r.value["lineEnding"], "crlf");

  // Whatever line ends the editor sends, a CR LF file is stored CR LF, without the mark.
  for (const std::string text : {"Host a\n  Port 3\n", "Host a\r\n  Port 3\r\n"}) {
    auto w = write(text, r.value["text"]);
    ASSERT_TRUE(w.ok) << w.value;
    EXPECT_EQ(read_text(config()), "Host a\r\n  Port 3\r\n");
    EXPECT_EQ(w.value["file"]["lineEnding"], "crlf");
    EXPECT_EQ(w.value["hosts"][0]["port"], 3);
    // The next round has to start from what this write left on disk, or it would be refused as a
    // conflict.
    r.value["text"] = w.value["file"]["text"];
  }

  fs::remove(config());
  write_text(config(), "Host b\n");
  // The file on disk decides the line ends, not the text sent: this one has LF, so the CR LF from
  // the editor is turned into LF.
  auto w = write("Host b\r\nHost c\r\n", "Host b\n");
  ASSERT_TRUE(w.ok) << w.value;
  EXPECT_EQ(read_text(config()), "Host b\nHost c\n");
}

TEST_F(SshConfigEdit, ConflictsAndOverwrite) {
  write_text(config(), "Host a\nHost b\n");
  // Line ends alone are no difference.
  auto same = write("Host a\n", "Host a\r\nHost b\r\n");
  ASSERT_TRUE(same.ok) << same.value;
  // Kept to show below that a refused write adds no backup.
  const auto backups_after_first = backup_names();
  ASSERT_EQ(backups_after_first.size(), 1u);
  EXPECT_EQ(file_mode(backups()), 0700u);

  // The disk now holds "Host a\n"; an editor that started from the older text is refused.
  auto conflict = write("Host z\n", "Host a\nHost b\n");
  ASSERT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.value,
            Json({{"kind", "conflict"}, {"message", config().string() + " was changed by another program"}}));
  EXPECT_EQ(read_text(config()), "Host a\n");
  EXPECT_EQ(backup_names(), backups_after_first);

  // This original has the same length as the text on disk and differs in one letter, so a
  // comparison by size would miss it.
  auto one_char = write("Host z\n", "Host b\n");
  EXPECT_EQ(one_char.value["kind"], "conflict");

  auto forced = write("Host z\n", "Host b\n", true);
  ASSERT_TRUE(forced.ok) << forced.value;
  EXPECT_EQ(read_text(config()), "Host z\n");
  ASSERT_TRUE(forced.value["backup"].is_string());
  // The backup holds the text that the forced write replaced, not the original the editor sent.
  EXPECT_EQ(read_text(forced.value["backup"].get<std::string>()), "Host a\n");
  EXPECT_EQ(file_mode(forced.value["backup"].get<std::string>()), 0600u);

  // A missing file reads as empty: a new file needs an empty original (or overwrite).
  fs::remove(config());
  // The original is not empty but the file is gone, which counts as a change by someone else, and
  // the refused write does not create the file again.
  EXPECT_EQ(write("Host n\n", "Host z\n").value["kind"], "conflict");
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(SshConfigEdit, SizeLimitIsCheckedBeforeTheDisk) {
  // Two characters, 1021 of filler and the newline make 1024, so 1024 such lines reach the limit
  // exactly.
  const std::string line = "# " + std::string(1021, 'x') + "\n";  // 1024 bytes
  std::string exact;
  for (int i = 0; i < 1024; ++i) exact += line;
  ASSERT_EQ(exact.size(), 1048576u);
  auto ok = write(exact, "");
  ASSERT_TRUE(ok.ok) << ok.value.dump().substr(0, 200);
  EXPECT_EQ(fs::file_size(config()), 1048576u);

  // The original is wrong as well, yet the answer is about the size: the limit comes before the
  // comparison with the disk.
  auto big = write(exact + "x", "no match either");
  EXPECT_EQ(big.value, Json({{"kind", "other"}, {"message", "the config is larger than 1024 KiB"}}));
  EXPECT_TRUE(backup_names().empty());
  EXPECT_EQ(fs::file_size(config()), 1048576u);

  // A file on disk over the limit or not UTF-8 ends the write too.
  write_text(config(), exact + "x");
  // Overwrite waives only the comparison with the original; a file on disk that cannot be read as
  // text still stops the write.
  EXPECT_EQ(write("", "", true).value["message"], config().string() + " is larger than 1024 KiB");
  write_text(config(), "Host \xff\n");
  EXPECT_EQ(write("", "", true).value["message"], config().string() + " is not UTF-8 text");
  EXPECT_EQ(call("ssh_config_read").value["message"], config().string() + " is not UTF-8 text");
}

TEST_F(SshConfigEdit, TwentyBackupsAreKept) {
  write_text(config(), "# 0\n");
  // A file with another prefix is neither counted towards the twenty nor removed, although it
  // would be the oldest by number.
  write_text(backups() / "other-000000000000001", "kept");
  std::string disk = "# 0\n";
  std::vector<std::string> answered;
  for (int i = 1; i <= 21; ++i) {
    // Backups are named by the millisecond: let the clock move on between writes.
    const auto before = tv::now_ms();
    ASSERT_TRUE(tvtest::wait_for([&] { return tv::now_ms() != before; }));
    auto w = write("# " + std::to_string(i) + "\n", disk);
    ASSERT_TRUE(w.ok) << w.value;
    answered.push_back(fs::path(w.value["backup"].get<std::string>()).filename().string());
    disk = w.value["file"]["text"];
  }
  auto names = backup_names();
  ASSERT_EQ(names.size(), 21u);  // 20 of the config and the other prefix's copy
  EXPECT_EQ(names.back(), "other-000000000000001");
  names.pop_back();
  // The 21 writes saved the texts "# 0" to "# 20". Only the first of these backups is gone, so the
  // rest must equal the answered names from the second on.
  EXPECT_EQ(names, std::vector<std::string>(answered.begin() + 1, answered.end()));
  // "config-" is 7 characters and the time has 15 digits. The fixed width makes the order by name
  // the order in time.
  for (const auto& n : names) EXPECT_EQ(n.size(), 7u + 15u) << n;
  EXPECT_EQ(read_text(backups() / names.back()), "# 20\n");
}

TEST_F(SshConfigEdit, SymlinkedConfigKeepsTheLink) {
  write_text(home / "dotfiles/ssh_config", "Host old\n");
  fs::create_directories(ssh());
  // The target is relative to the folder of the link, .ssh, and so leads to dotfiles in the home.
  fs::create_symlink("../dotfiles/ssh_config", config());
  auto w = write("Host new\n", "Host old\n");
  ASSERT_TRUE(w.ok) << w.value;
  // A new file renamed over the config path would replace the link itself, so the writer has to
  // replace the file it points to.
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(fs::read_symlink(config()), "../dotfiles/ssh_config");
  EXPECT_EQ(read_text(home / "dotfiles/ssh_config"), "Host new\n");
  EXPECT_EQ(file_mode(home / "dotfiles/ssh_config"), 0600u);
  EXPECT_EQ(read_text(w.value["backup"].get<std::string>()), "Host old\n");
  EXPECT_EQ(w.value["hosts"][0]["alias"], "new");
  // Nothing temporary is left in either folder.
  for (const auto& dir : {ssh(), home / "dotfiles"}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "config" || n == ".ovd-backup" || n == "ssh_config") << n;
    }
  }
}

TEST_F(SshConfigEdit, AnswerReadsIncludesAnew) {
  write_text(ssh() / "conf.d/extra", "Host included\n  Port 2200\n");
  auto w = write("Include conf.d/*\nHost main\nMatch all\n", "");
  ASSERT_TRUE(w.ok) << w.value;
  ASSERT_EQ(w.value["hosts"].size(), 2u);
  EXPECT_EQ(w.value["hosts"][0]["alias"], "included");
  EXPECT_EQ(w.value["hosts"][0]["port"], 2200);
  EXPECT_EQ(w.value["hosts"][1]["alias"], "main");
  // The warnings are those of a fresh load of the stored file; the single one comes from the Match
  // line.
  EXPECT_EQ(w.value["warnings"], Json(tv::ssh_config_load(config(), home).warnings));
  EXPECT_EQ(w.value["warnings"].size(), 1u);
}

TEST_F(SshConfigEdit, ArgumentsAreRequired) {
  // One call lacks overwrite, one lacks the original and one has a number for the text.
  for (const Json& args : {Json{{"text", ""}, {"original", ""}}, Json{{"text", ""}, {"overwrite", true}},
                           Json{{"text", 1}, {"original", ""}, {"overwrite", true}}}) {
    auto a = call("ssh_config_write", args);
    ASSERT_FALSE(a.ok);
    // Bad arguments are answered with a plain string, unlike the objects with kind and message
    // that refused writes give.
    EXPECT_TRUE(a.value.is_string()) << a.value;
  }
  // The arguments are checked before the disk is touched, so not even the .ssh folder appears.
  EXPECT_FALSE(fs::exists(ssh()));
}

TEST(SshConfigLock, IsOneLock) {
  // Two calls must give the same object; with a lock of its own for each caller, nobody would keep
  // anybody else out.
  EXPECT_EQ(&tv::ssh_config_lock(), &tv::ssh_config_lock());
  // The writer takes it: a write waits while another holder has it.
  std::unique_lock held(tv::ssh_config_lock());
  EXPECT_FALSE(tv::ssh_config_lock().try_lock());
}

}  // namespace
