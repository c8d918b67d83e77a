/*
 * Brings up a set of SSH daemons, agents and scripted servers for one test process with the
 * machine's own ssh tools, and takes them down at exit. The first call of SshPeers::get runs
 * start, which works in order of dependency: keys, login users, authorized keys, a user
 * certificate, two sshd, two agents, then the scripted servers. A step that fails sets why and
 * returns, so ok turns true only after the last one. Short-lived tools go through run, which waits
 * for them; servers go through spawn, and their pids collect in children_ for the destructor.
 */
#include "peers/ssh_peers.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace tvpeers {

namespace {

// Builds the envp array for exec: the inherited entries whose names are not in extra, then extra
// itself, so SSH_AUTH_SOCK=/tmp/a replaces an inherited SSH_AUTH_SOCK. The pointers lead into
// store, which must outlive the array and stay unchanged.
std::vector<char*> make_env(const std::vector<std::string>& extra, std::vector<std::string>& store) {
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || kv.substr(0, kv.find('=')) == x.substr(0, x.find('='));
    if (!replaced) store.push_back(kv);
  }
  for (const auto& x : extra) store.push_back(x);
  std::vector<char*> out;
  // Pointers are taken only once store is complete, since a push_back can move the strings and
  // leave earlier pointers dangling.
  for (auto& s : store) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text, mode_t mode = 0600) {
  std::ofstream(p, std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

}  // namespace

// Blocks until the program closes its output and exits; standard output and standard error arrive
// mixed in one string. The code is 127 when the program could not be executed, and -1 when a
// signal ended it or no pipe could be made.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input) {
  int out[2], in[2];
  // Close-on-exec drops the pipe ends in the new program, while the copies made by dup2 stay open.
  // The parent must close its own write end of out too, or the read loop would never see end of
  // file.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return {};
  std::vector<std::string> store;
  auto envp = make_env(env, store);
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  if (!input.empty()) [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Returns without waiting for exit, so the caller has to reap the pid. A failed exec still yields
// a pid, with first_line left empty. With first_line set, the call blocks until the child writes a
// newline or closes its output, and the pipe is closed after that, so later output has no reader.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* first_line) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> store;
  auto envp = make_env(env, store);
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Standard input and error go to /dev/null, and output as well unless a first line is wanted.
    // A process group of its own keeps a Ctrl-C in the terminal from reaching the server directly.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(first_line ? out[1] : null, 1);
    ::dup2(null, 2);
    ::setpgid(0, 0);
    // A test process that dies without cleaning up takes its peers with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (first_line) {
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line->push_back(c);
  }
  ::close(out[0]);
  return pid;
}

// Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back. The
// socket is bound but not listening, and the caller owns the descriptor.
int loopback_socket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(sa.sin_port);
  return fd;
}

// The port is only a hint: closing the socket frees it for any process. Returns 0 when no socket
// could be bound.
int free_port() {
  int port = 0;
  const int fd = loopback_socket(port);
  if (fd >= 0) ::close(fd);
  return port;
}

bool listens_on(pid_t pid, int port) {
  // /proc/net/tcp: "sl local_address rem_address st ... inode", addresses in hex, state 0A is
  // LISTEN; 127.0.0.1 reads 0100007F.
  char want[32];
  // Four padded hex digits match the kernel's format: port 8080 gives 0100007F:1F90, port 80 gives
  // 0100007F:0050.
  std::snprintf(want, sizeof want, "0100007F:%04X", static_cast<unsigned>(port));
  std::set<std::string> inodes;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
    if (!(in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    // The inode links the two halves of the search: the table names a socket by inode but no
    // process, and a descriptor link in /proc/PID/fd reads socket:[INODE].
    if (local == want && state == "0A") inodes.insert("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  // With an error code, a process that is gone or unreadable gives an empty listing and so false,
  // not an exception.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    // A descriptor closed in the meantime gives an empty link, which matches no entry.
    if (inodes.count(fs::read_symlink(fd.path(), lec).string())) return true;
  }
  return false;
}

SshPeers& SshPeers::get() {
  // Built on the first call and destroyed at normal process exit; callers check ok before using a
  // peer.
  static SshPeers peers;
  return peers;
}

SshPeers::SshPeers() { start(); }

SshPeers::~SshPeers() {
  for (pid_t p : children_) {
    // A failed spawn is stored as -1, and kill with -1 would signal every process the user may
    // signal. Waiting after the signal makes sure the servers are gone before their folder is
    // removed.
    if (p > 0) {
      ::kill(p, SIGTERM);
      ::waitpid(p, nullptr, 0);
    }
  }
  std::error_code ec;
  if (!dir.empty()) fs::remove_all(dir, ec);
}

std::string SshPeers::known_line(const Sshd& d) const {
  // The bracketed form is how known_hosts writes a host on a port other than 22.
  return "[127.0.0.1]:" + std::to_string(d.port) + " " + d.host_key;
}

void SshPeers::start() {
  char tmpl[] = "/tmp/tv-sshpeers-XXXXXX";
  // mkdtemp makes the folder with mode 0700. The chmod opens it because sshd reads the authorized
  // keys under the identity of the user logging in, who must be able to pass through.
  dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  root = ::geteuid() == 0;
  auto keygen = [&](const fs::path& p, const std::string& pass) {
    return run({"ssh-keygen", "-q", "-t", "ed25519", "-N", pass, "-C", "tv-test", "-f", p.string()}).code == 0;
  };
  for (const char* k : {"host_main", "host_other"}) {
    if (!keygen(dir / k, "")) {
      why = "ssh-keygen failed";
      return;
    }
  }
  key_plain = dir / "id_plain";
  key_enc = dir / "id_enc";
  key_agent = dir / "id_agent";
  key_stranger = dir / "id_stranger";
  if (!keygen(key_plain, "") || !keygen(key_enc, passphrase) || !keygen(key_agent, "") || !keygen(key_stranger, "")) {
    why = "ssh-keygen failed";
    return;
  }
  auto pub_of = [&](const fs::path& p) {
    // The trailing newline goes so that the key can be joined into longer lines.
    std::string t = slurp(p.string() + ".pub");
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
  };

  if (root) {
    pk_user = "tvpk";
    pw_user = "tvpw";
    kbd_user = "tvkbd";
    // Test processes run side by side: one at a time edits the user database.
    int lock = ::open("/tmp/tv-sshpeers-users.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    // Closing the descriptor releases the lock, on the early return as well as at the end of the
    // root branch, so chpasswd also runs under it.
    struct Unlock {
      int fd;
      ~Unlock() { ::close(fd); }
    } unlock{lock};
    for (const auto& u : {pk_user, pw_user, kbd_user}) {
      if (!::getpwnam(u.c_str())) run({"useradd", "-m", "-s", "/bin/sh", u});
      // The user database decides, not the exit code of useradd.
      if (!::getpwnam(u.c_str())) {
        why = "useradd " + u + " failed";
        return;
      }
    }
    run({"chpasswd"}, {}, pw_user + ":" + password + "\n" + kbd_user + ":" + password + "\n");
    fs::create_directories("/run/sshd");
  } else {
    // Without root, sshd can log in only the account it runs as; pw_user and kbd_user stay empty.
    pk_user = ::getpwuid(::geteuid())->pw_name;
  }
  fs::create_directories(dir / "authorized");
  // The file is named after the user because AuthorizedKeysFile ends in %u. key_stranger and
  // id_certified are left out, so neither plain key is accepted.
  write_file(dir / "authorized" / pk_user, pub_of(key_plain) + "\n" + pub_of(key_enc) + "\n" + pub_of(key_agent) + "\n",
             0644);

  // The certificate names pk_user as its principal, and sshd accepts it only for that login.
  // ssh-keygen writes it beside the key as id_certified-cert.pub, where ssh-add looks for it.
  if (!keygen(dir / "user_ca", "") || !keygen(dir / "id_certified", "") ||
      run({"ssh-keygen", "-q", "-s", (dir / "user_ca").string(), "-I", "tv-user", "-n", pk_user,
           (dir / "id_certified.pub").string()})
              .code != 0) {
    why = "ssh-keygen could not sign a user certificate";
    return;
  }
  // Each test runs in a process of its own, each with its own servers, so another process can
  // take the port between free_port and sshd's bind: sshd then exits, or, worse, the port answers
  // for someone else's server. Only a listener held by our sshd counts; otherwise a fresh port.
  auto start_sshd = [&](Sshd& d, const char* hostkey, const std::string& extra = "") -> bool {
    for (int attempt = 0; attempt < 5; ++attempt) {
      d.port = free_port();
      const fs::path cfg = dir / (std::string(hostkey) + ".conf");
      std::string c = "Port " + std::to_string(d.port) + "\nListenAddress 127.0.0.1\n";
      c += "HostKey " + (dir / hostkey).string() + "\n";
      c += "PidFile " + (dir / (std::string(hostkey) + ".pid")).string() + "\n";
      c += "AuthorizedKeysFile " + (dir / "authorized" / "%u").string() + "\n";
      c += "TrustedUserCAKeys " + (dir / "user_ca.pub").string() + "\n";
      // The files lie below /tmp, which others can write to, and strict mode would refuse
      // authorized keys there.
      c += "StrictModes no\nUsePAM " + std::string(root ? "yes" : "no") + "\n";
      c += "PasswordAuthentication yes\nKbdInteractiveAuthentication yes\nPubkeyAuthentication yes\n";
      // extra has to come before the Match blocks, since settings after a Match line apply only to
      // that block.
      c += "Subsystem sftp internal-sftp\nLogLevel QUIET\nMaxAuthTries 30\nMaxStartups 100\n" + extra;
      if (root) {
        c += "Match User " + pw_user + "\n  AuthenticationMethods password\n";
        // Either method: a refused keyboard-interactive answer is followed by a password prompt.
        c += "Match User " + kbd_user + "\n  AuthenticationMethods keyboard-interactive password\n";
        c += "Match User " + pk_user + "\n  AuthenticationMethods publickey\n";
      }
      write_file(cfg, c, 0644);
      // -D keeps sshd in the foreground, so the pid from spawn is the one that holds the listening
      // socket; a daemonized sshd would have another pid and listens_on would not find it.
      d.pid = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", cfg.string()});
      bool exited = false;
      bool ours = false;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!ours && !exited && std::chrono::steady_clock::now() < end) {
        ours = listens_on(d.pid, d.port);
        if (!ours) {
          // This call also reaps an sshd that has exited. Its pid may then be reused, so the
          // cleanup below signals only one that has not.
          exited = ::waitpid(d.pid, nullptr, WNOHANG) == d.pid;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      if (ours) {
        children_.push_back(d.pid);
        d.host_key = pub_of(dir / hostkey);
        // "ssh-ed25519 AAAA tv-test" becomes "ssh-ed25519 AAAA".
        d.host_key = d.host_key.substr(0, d.host_key.rfind(' '));  // without the comment
        return true;
      }
      if (!exited) {
        ::kill(d.pid, SIGTERM);
        ::waitpid(d.pid, nullptr, 0);
      }
    }
    return false;
  };
  if (!start_sshd(main, "host_main") || !start_sshd(other, "host_other")) {
    why = "sshd did not start";
    return;
  }

  agent_sock = (dir / "agent.sock").string();
  pid_t agent = spawn({"ssh-agent", "-D", "-a", agent_sock});
  children_.push_back(agent);
  // Waits up to about five seconds for the socket. A timeout is not reported here; ssh-add then
  // fails and sets why.
  for (int i = 0; i < 500 && !fs::exists(agent_sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (run({"ssh-add", key_agent.string()}, {"SSH_AUTH_SOCK=" + agent_sock}).code != 0) {
    why = "ssh-add failed";
    return;
  }

  cert_agent_sock = (dir / "cert-agent.sock").string();
  pid_t cert_agent = spawn({"ssh-agent", "-D", "-a", cert_agent_sock});
  children_.push_back(cert_agent);
  for (int i = 0; i < 500 && !fs::exists(cert_agent_sock); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Adds the key and, beside it, its certificate.
  if (run({"ssh-add", (dir / "id_certified").string()}, {"SSH_AUTH_SOCK=" + cert_agent_sock}).code != 0) {
    why = "ssh-add of the certified key failed";
    return;
  }

  auto start_scripted = [&](Scripted& s, const char* mode) -> bool {
    std::string line;
    // The scripted server prints its port as its first line, so spawn returns once it is known. An
    // empty or non-numeric line gives 0 and counts as a failed start.
    s.pid = spawn({TV_SCRIPTED_SSHD, mode, (dir / "host_other").string()}, {}, &line);
    children_.push_back(s.pid);
    s.port = std::atoi(line.c_str());
    return s.port > 0;
  };
  if (!start_scripted(silent, "silent") || !start_scripted(close_at_password, "close-at-password") ||
      !start_scripted(stall_after_auth, "stall-after-auth") || !start_scripted(sftp_silent, "sftp-silent") ||
      !start_scripted(sftp_refused, "sftp-refused") || !start_scripted(sftp_script, "sftp-script") ||
      !start_scripted(sftp_foreign, "sftp-foreign") || !start_scripted(exec_silent, "exec-silent") ||
      !start_scripted(exec_flood, "exec-flood")) {
    why = "scripted server did not start";
    return;
  }
  ok = true;
}

}  // namespace tvpeers
