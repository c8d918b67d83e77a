// A small SSH server for what OpenSSH's sshd cannot be made to do. Prints its port on the
// first line of standard output, then serves connections one after the other until killed.
//
//   scripted_sshd silent HOSTKEY          accepts TCP and never says anything (no banner)
//   scripted_sshd close-at-password HOSTKEY
//                                         runs the key exchange, offers only "password" and
//                                         closes the connection as soon as it has said so,
//                                         so the client is left at its password prompt
//   scripted_sshd stall-after-auth HOSTKEY
//                                         accepts any password, then stops answering anything
//                                         (a peer that has silently gone away)
//   scripted_sshd sftp-silent HOSTKEY     accepts any password and the "sftp" subsystem, then
//                                         never answers on that channel
//   scripted_sshd sftp-refused HOSTKEY    accepts any password and refuses the subsystem
//   scripted_sshd sftp-script HOSTKEY     accepts any password and serves the scripted SFTP
//                                         tree of scripted_sftp.cpp
//   scripted_sshd sftp-foreign HOSTKEY    accepts any password and the "sftp" subsystem, then
//                                         answers with a well-formed packet that is not an
//                                         SFTP VERSION and stays open
//   scripted_sshd exec-silent HOSTKEY     accepts any password and session channels, and never
//                                         answers an exec request
//   scripted_sshd exec-flood HOSTKEY      accepts any password and an exec, then prints a df
//                                         section longer than 64 KiB and never ends the channel

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

void serve_scripted_sftp(ssh_channel ch);

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(lfd, 16) != 0) return 1;
  socklen_t len = sizeof sa;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::printf("%d\n", ntohs(sa.sin_port));
  std::fflush(stdout);

  ssh_init();
  ssh_bind bind = ssh_bind_new();
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, argv[2]);
  std::vector<int> held;
  for (;;) {
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    if (mode == "silent") {
      held.push_back(fd);
      continue;
    }
    // One child per connection, so a stalled one does not hold up the next.
    if (::fork() != 0) {
      ::close(fd);
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      continue;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ssh_session s = ssh_new();
    if (ssh_bind_accept_fd(bind, s, fd) != SSH_OK || ssh_handle_key_exchange(s) != SSH_OK) {
      ssh_free(s);
      ::_exit(0);
    }
    const bool serves = mode.rfind("sftp-", 0) == 0 || mode.rfind("exec-", 0) == 0;
    for (;;) {
      ssh_message m = ssh_message_get(s);
      if (!m) break;
      if (ssh_message_type(m) == SSH_REQUEST_SERVICE) {
        ssh_message_service_reply_success(m);
      } else if (ssh_message_type(m) == SSH_REQUEST_AUTH && mode == "stall-after-auth") {
        if (ssh_message_subtype(m) == SSH_AUTH_METHOD_PASSWORD) {
          ssh_message_auth_reply_success(m, 0);
          for (;;) ::pause();
        }
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(m);
      } else if (ssh_message_type(m) == SSH_REQUEST_AUTH && serves) {
        if (ssh_message_subtype(m) == SSH_AUTH_METHOD_PASSWORD) {
          ssh_message_auth_reply_success(m, 0);
        } else {
          ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
          ssh_message_reply_default(m);
        }
      } else if (ssh_message_type(m) == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(m) == SSH_CHANNEL_SESSION &&
                 serves) {
        ssh_message_channel_request_open_reply_accept(m);
      } else if (ssh_message_type(m) == SSH_REQUEST_CHANNEL && ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_EXEC &&
                 mode == "exec-silent") {
        // no reply, ever
      } else if (ssh_message_type(m) == SSH_REQUEST_CHANNEL && ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_EXEC &&
                 mode == "exec-flood") {
        ssh_channel ch = ssh_message_channel_request_channel(m);
        ssh_message_channel_request_reply_success(m);
        // A df line, padding up past 64 KiB, and a second df line beyond that limit.
        std::string out = "@@df\n/dev/a 4 2 2 50% /\n";
        while (out.size() < 65540) out += "........................................\n";
        out += "/dev/b 8 4 4 50% /\n";
        ssh_channel_write(ch, out.data(), static_cast<std::uint32_t>(out.size()));
      } else if (ssh_message_type(m) == SSH_REQUEST_CHANNEL && ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
                 mode == "sftp-silent") {
        ssh_message_channel_request_reply_success(m);
      } else if (ssh_message_type(m) == SSH_REQUEST_CHANNEL && ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
                 mode == "sftp-foreign") {
        ssh_channel ch = ssh_message_channel_request_channel(m);
        ssh_message_channel_request_reply_success(m);
        // A STATUS reply (id 0, "operation unsupported") where the VERSION should be.
        static const char packet[] = "\0\0\0\x09\x65\0\0\0\0\0\0\0\x08";
        ssh_channel_write(ch, packet, sizeof packet - 1);
      } else if (ssh_message_type(m) == SSH_REQUEST_CHANNEL && ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
                 mode == "sftp-script") {
        ssh_channel ch = ssh_message_channel_request_channel(m);
        ssh_message_channel_request_reply_success(m);
        ssh_message_free(m);
        serve_scripted_sftp(ch);
        break;
      } else if (ssh_message_type(m) == SSH_REQUEST_AUTH) {
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(m);
        if (ssh_message_subtype(m) != SSH_AUTH_METHOD_PASSWORD) {
          ssh_message_free(m);
          break;  // the client now asks its user for a password; we are gone
        }
      } else {
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
    }
    ssh_disconnect(s);
    ssh_free(s);
    ::_exit(0);
  }
}
