#pragma once
// Real SSH peers for the tests, started once per test process and stopped at its end:
// two OpenSSH sshd on 127.0.0.1 (the second with another host key), test users for
// publickey, password and keyboard-interactive, a running ssh-agent holding a key, client
// keys (one encrypted), and the scripted server for what sshd cannot do.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tvpeers {

namespace fs = std::filesystem;

struct Sshd {
  int port = 0;
  pid_t pid = -1;
  std::string host_key;  // "ssh-ed25519 AAAA..." as in a known_hosts line
};

struct Scripted {
  int port = 0;
  pid_t pid = -1;
};

class SshPeers {
 public:
  static SshPeers& get();
  ~SshPeers();

  bool ok = false;
  std::string why;  // what failed to start
  bool root = false;  // password and keyboard-interactive users exist only then
  fs::path dir;

  Sshd main, other;
  Scripted silent, close_at_password, stall_after_auth, sftp_silent, sftp_refused, sftp_script, sftp_foreign, exec_silent,
      exec_flood;

  std::string pk_user, pw_user, kbd_user;
  const std::string password = "tv-Secret-1";
  const std::string passphrase = "open sesame";
  fs::path key_plain;  // ed25519 without passphrase, authorized for pk_user
  fs::path key_enc;    // ed25519 with `passphrase`, authorized for pk_user
  fs::path key_agent;  // held by the agent, authorized for pk_user
  fs::path key_stranger;  // authorized nowhere
  std::string agent_sock;
  // A second agent holding only a key that is not authorized and its user certificate, which
  // sshd would accept (TrustedUserCAKeys) if a client offered it.
  std::string cert_agent_sock;

  // The known_hosts line of `main` for its lookup name.
  std::string known_line(const Sshd& d) const;

 private:
  SshPeers();
  void start();
  std::vector<pid_t> children_;
};

// Runs a program (argv, no shell) with extra environment entries; its output and exit code.
struct RunResult {
  int code = -1;
  std::string out;
};
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              const std::string& input = {});
// Starts a program in the background; its pid. With `out` the first line of its standard
// output is read and returned there.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            std::string* first_line = nullptr);
// A TCP socket bound to 127.0.0.1 at a port the kernel picked (in `port`); -1 on failure.
int loopback_socket(int& port);
int free_port();
// True when process `pid` holds a socket listening on 127.0.0.1:`port` (any process may be
// listening there: a port picked free can be taken by another before our server binds it).
bool listens_on(pid_t pid, int port);

}  // namespace tvpeers
