/*
 * Accepts loopback connections, opens one to the target for each, and copies bytes both ways,
 * holding each chunk for the delay. One detached thread accepts, and each connection gets two more
 * running pump(), one per direction. Every pump() adds a writer thread, so reading goes on while
 * earlier chunks wait in the Pipe's queue. The listener and stop flag are shared because the
 * accept thread can outlive the relay object.
 */
#include "delay_relay.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tvbench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxHeld = 16u << 20;

// One direction: a reader thread queues what arrives with its due time, a writer thread
// passes it on once due.
struct Pipe {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<Clock::time_point, std::string>> q;  // empty text: the end
  std::size_t held = 0;
  bool ended = false;
};

void pump(int from, int to, std::chrono::milliseconds delay) {
  auto p = std::make_shared<Pipe>();
  std::thread writer([p, to] {
    for (;;) {
      std::unique_lock lock(p->mu);
      p->cv.wait(lock, [&] { return !p->q.empty(); });
      const auto due = p->q.front().first;
      lock.unlock();
      // Sleeps unlocked so the reader can keep queueing. The front stays the same chunk, as only
      // this thread pops, and it is the earliest due because every chunk gets the same delay.
      std::this_thread::sleep_until(due);
      lock.lock();
      std::string chunk = std::move(p->q.front().second);
      p->q.pop_front();
      p->held -= chunk.size();
      p->cv.notify_all();
      lock.unlock();
      // Only the sending side is shut, so the opposite direction can still finish.
      if (chunk.empty()) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      for (std::size_t at = 0; at < chunk.size();) {
        const ssize_t n = ::write(to, chunk.data() + at, chunk.size() - at);
        if (n <= 0) {
          ::shutdown(to, SHUT_RDWR);
          return;
        }
        at += static_cast<std::size_t>(n);
      }
    }
  });
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    std::unique_lock lock(p->mu);
    // Tested before adding, so held can pass the limit by almost one 64 KiB read. While it waits
    // nothing is read, and TCP slows the sender.
    p->cv.wait(lock, [&] { return p->held < kMaxHeld; });
    // Delays overlap instead of adding up: at 25 ms, chunks queued at 100 and 103 are due at 125
    // and 128. End of stream or a read error becomes the empty chunk.
    p->q.emplace_back(Clock::now() + delay, n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string());
    if (n > 0) p->held += static_cast<std::size_t>(n);
    p->cv.notify_all();
    if (n <= 0) break;
  }
  // Lets queued bytes go out before the caller may close the sockets.
  writer.join();
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

struct DelayRelay::Shared {
  int listener = -1;
  std::atomic<bool> stop{false};
};

DelayRelay::DelayRelay(int target_port, std::chrono::milliseconds one_way) : shared_(std::make_shared<Shared>()) {
  shared_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(shared_->listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(shared_->listener, 16);
  // Port 0 was bound, so the kernel picked a free one; this reads it back.
  socklen_t len = sizeof sa;
  ::getsockname(shared_->listener, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  std::thread([s = shared_, target_port, one_way] {
    for (;;) {
      const int a = ::accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (s->stop.load()) {
        if (a >= 0) ::close(a);
        return;
      }
      if (a < 0) continue;
      const int b = connect_to(target_port);
      if (b < 0) {
        ::close(a);
        continue;
      }
      no_delay(a);
      no_delay(b);
      // Each side closes once both directions have ended.
      auto ends = std::make_shared<std::atomic<int>>(2);
      auto run = [a, b, ends, one_way](int from, int to) {
        pump(from, to, one_way);
        if (--*ends == 0) {
          ::close(a);
          ::close(b);
        }
      };
      std::thread(run, a, b).detach();
      std::thread(run, b, a).detach();
    }
  }).detach();
}

DelayRelay::~DelayRelay() {
  // Set before the shutdown wakes accept4, so the thread sees it and returns. Connections already
  // relayed run on until they end.
  shared_->stop.store(true);
  ::shutdown(shared_->listener, SHUT_RDWR);
  ::close(shared_->listener);
}

}  // namespace tvbench
