#pragma once
// Which local account holds the other end of a loopback TCP connection. The kernel's socket
// diagnostics answer this for an exact address pair, so the sign-in listener can tell its own
// user's browser from a process of another account on the same machine.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <asio.hpp>

namespace tv {

class SocketOwners {
 public:
  // The kernel's socket diagnostics, opened once so that a lookup needs no descriptor of its
  // own; nothing when they cannot be had.
  static std::unique_ptr<SocketOwners> open();
  ~SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;

  // The user id owning the open socket whose own end is `local` and whose other end is
  // `remote` (IPv4); nothing when the kernel does not say, or the socket is closed or only
  // lingering. One caller at a time.
  std::optional<uid_t> owner(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);

 private:
  explicit SocketOwners(int fd) : fd_(fd) {}
  int fd_;
  std::uint32_t seq_ = 0;
};

}  // namespace tv
