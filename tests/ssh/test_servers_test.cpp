// The test sshd its tests reach is the one their process started: ctest runs every test in a
// process of its own, each starting servers on ports picked free a moment earlier.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "peers/ssh_peers.hpp"

namespace tvtest {
namespace {

TEST(TestServersTest, AListenerCountsOnlyForTheProcessThatHoldsIt) {
  int port = 0;
  const int fd = tvpeers::loopback_socket(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  // Another process, without the socket: the port answers a connection, but not for it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(fd);
    ::close(ready[0]);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(other, 0);
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_TRUE(tvpeers::listens_on(::getpid(), port));
  EXPECT_FALSE(tvpeers::listens_on(other, port));
  EXPECT_FALSE(tvpeers::listens_on(::getpid(), port == 65535 ? port - 1 : port + 1));
  ::close(fd);
  EXPECT_FALSE(tvpeers::listens_on(::getpid(), port));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(TestServersTest, TheSshdsListenThemselves) {
  auto& peers = tvpeers::SshPeers::get();
  if (!peers.ok) GTEST_SKIP() << "SSH peers did not start: " << peers.why;
  EXPECT_TRUE(tvpeers::listens_on(peers.main.pid, peers.main.port));
  EXPECT_TRUE(tvpeers::listens_on(peers.other.pid, peers.other.port));
}

}  // namespace
}  // namespace tvtest
