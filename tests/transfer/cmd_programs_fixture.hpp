#pragma once
// The fixture of tests that run real tessivar-cmd programs against the suite's sshd: the alias
// "pk" for the key user with its host key trusted, a fresh folder in that user's home on the
// server (`work`, removed at the end), a local folder (`local`), and the programs' own HOME
// (`cmd_home`), so that what they keep of their own stays out of the test's.

#include <string>
#include <utility>

#include "ssh/ssh_fixture.hpp"
#include "transfer/transfer_support.hpp"

namespace tvtest {

class CmdProgramsTest : public TransferTestOf<SshTest> {
 protected:
  // `prefix`: the start of the server folder's name.
  explicit CmdProgramsTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    SshTest::SetUp();
    if (IsSkipped()) return;
    host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
    trust(peers->main);
    const auto user = pk_user();
    ASSERT_TRUE(user);
    work = pk_user_folder(*user, prefix_);
    local = fs::canonical(root) / "local";
    fs::create_directories(local);
    cmd_home = root / "cmd-home";
    fs::create_directories(cmd_home);
    fs::copy(home / ".ssh", cmd_home / ".ssh", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (!work.empty()) {
      std::error_code ec;
      fs::remove_all(work, ec);
    }
    SshTest::TearDown();
  }

  // Connects the program to "pk" with the call id `id`; its session id, or 0 when it failed.
  static std::uint32_t connect(CmdProcess& cmd, int id = 1) {
    cmd.send({{"id", id}, {"cmd", "ssh_connect"}, {"args", {{"alias", "pk"}, {"onEvent", {{"$channel", "c"}}}}}});
    const tv::Json a = cmd.next([id](const tv::Json& j) { return j.contains("id") && j["id"] == id; });
    // No answer at all (the program did not start, or ended) fails the test, not the run.
    const bool ok = a.is_object() && a.value("ok", false);
    EXPECT_TRUE(ok) << a;
    return ok ? a["value"]["sessionId"].get<std::uint32_t>() : 0;
  }

  fs::path work, local, cmd_home;

 private:
  std::string prefix_;
};

}  // namespace tvtest
