/*
 * Passes bytes both ways between accepted clients and a local target, with one thread polling all
 * the sockets. Each direction has a buffer that is filled from one side and drained to the other.
 * The stall flag is the only state changed from outside while the thread runs; a byte in the wake
 * pipe ends it.
 */
#include "support/stall_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

namespace tvtest {

namespace {

struct Pair {
  int a = -1, b = -1;      // the client's side and the target's side
  std::string to_b, to_a;  // bytes read and not yet passed on
};

// Returns a connected socket that the caller must close, or -1. TCP_NODELAY sends small writes on
// without waiting to merge them.
int connect_to(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

}  // namespace

StallRelay::StallRelay(int target_port) : target_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one; getsockname then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 8);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Started last, since the loop uses the listener and the wake pipe from its first round.
  thread_ = std::thread([this] { run(); });
}

// The descriptors are closed only after the join, because the loop polls them until it returns.
StallRelay::~StallRelay() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void StallRelay::run() {
  std::vector<Pair> pairs;
  auto close_pair = [](Pair& p) {
    ::close(p.a);
    ::close(p.b);
    p.a = p.b = -1;
  };
  for (;;) {
    // Read once per round, so the events asked for and the `continue` below agree. A change takes
    // effect in the next round.
    const bool stalled = stalled_.load();
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto& p : pairs) {
      short ea = 0, eb = 0;
      if (!stalled) {
        // A side is read only while its outgoing buffer is below 1 MiB, so a slow receiver slows
        // the sender. POLLOUT is asked for only with bytes waiting; an idle socket is nearly
        // always writable and would make poll return at once.
        ea = static_cast<short>((p.to_b.size() < (1 << 20) ? POLLIN : 0) | (p.to_a.empty() ? 0 : POLLOUT));
        eb = static_cast<short>((p.to_a.size() < (1 << 20) ? POLLIN : 0) | (p.to_b.empty() ? 0 : POLLOUT));
      }
      fds.push_back({p.a, ea, 0});
      fds.push_back({p.b, eb, 0});
    }
    // While stalled the flag is looked at again now and then: nothing else wakes the loop.
    ::poll(fds.data(), fds.size(), stalled ? 10 : 100);
    if (fds[0].revents) {
      for (auto& p : pairs) close_pair(p);
      return;
    }
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        const int t = connect_to(target_);
        if (t < 0) {
          ::close(c);
        } else {
          const int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          pairs.push_back(Pair{c, t, {}, {}});
        }
      }
    }
    // New connections are still accepted during a stall, but no bytes move and hangups go
    // unnoticed until it ends.
    if (stalled) continue;
    // Only the pairs that were polled: one accepted just now has no entry in `fds` yet.
    const std::size_t polled = (fds.size() - 2) / 2;
    // With two pairs `fds` has 6 entries, so `polled` is 2 and pair 1 sits at 4 and 5. Closed
    // pairs are erased after the loop, as erasing here would shift these indexes.
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      const pollfd& fa = fds[2 + 2 * i];
      const pollfd& fb = fds[3 + 2 * i];
      bool dead = false;
      // End of input or an error on one side ends the whole pair, after the flushes below have had
      // one try.
      auto pump = [&](int from, std::string& buf, const pollfd& f) {
        if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char chunk[65536];
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n <= 0) dead = true;
        else buf.append(chunk, static_cast<std::size_t>(n));
      };
      // Tried whatever poll reported, so bytes just read can leave in the same round. A partial
      // send keeps the rest, and EAGAIN keeps everything. MSG_NOSIGNAL turns a closed peer into an
      // error instead of a SIGPIPE.
      auto flush = [&](int to, std::string& buf) {
        if (buf.empty()) return;
        const ssize_t n = ::send(to, buf.data(), buf.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) buf.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN) dead = true;
      };
      pump(p.a, p.to_b, fa);
      pump(p.b, p.to_a, fb);
      flush(p.b, p.to_b);
      flush(p.a, p.to_a);
      if (dead) close_pair(p);
    }
    std::erase_if(pairs, [](const Pair& p) { return p.a < 0; });
  }
}

}  // namespace tvtest
