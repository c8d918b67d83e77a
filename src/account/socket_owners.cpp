/*
 * Asks the kernel over a netlink socket which user id owns a TCP socket, given both of its ends.
 * One descriptor is opened up front and kept until the object goes; owner() sends a numbered
 * request through it and reads until the answer with that number arrives. A failed send, a
 * time-out and an unusable answer all come out as no owner, so a caller has to handle "unknown" as
 * a case of its own.
 */
#include "account/socket_owners.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv {

std::unique_ptr<SocketOwners> SocketOwners::open() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return nullptr;
  // The kernel answers at once; the bound only keeps a kernel that never does from holding
  // the caller.
  timeval limit{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The constructor is private, which rules out make_unique; from here the object owns the
  // descriptor.
  return std::unique_ptr<SocketOwners>(new SocketOwners(fd));
}

SocketOwners::~SocketOwners() { ::close(fd_); }

std::optional<uid_t> SocketOwners::owner(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote) {
  if (!local.address().is_v4() || !remote.address().is_v4()) return std::nullopt;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  // The number ties an answer to its question: when question 7 timed out and its answer comes
  // late, question 8 reads it, sees 7 and reads on.
  const std::uint32_t seq = ++seq_;
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.head.nlmsg_seq = seq;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // Sockets in every state are asked for; the switch on the answer decides which states count.
  msg.req.idiag_states = ~0u;
  // Ports are converted to network byte order here, while to_bytes() already gives the addresses
  // in that order.
  msg.req.id.idiag_sport = htons(local.port());
  msg.req.id.idiag_dport = htons(remote.port());
  const auto src = local.address().to_v4().to_bytes();
  const auto dst = remote.address().to_v4().to_bytes();
  std::memcpy(msg.req.id.idiag_src, src.data(), src.size());
  std::memcpy(msg.req.id.idiag_dst, dst.data(), dst.size());
  // No cookie is known for the socket, so the match rests on addresses and ports alone.
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof msg) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive that timed out returns -1 and ends here.
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    const auto* head = reinterpret_cast<const nlmsghdr*>(buf);
    if (!NLMSG_OK(head, static_cast<unsigned>(n))) return std::nullopt;
    // The answer to an earlier question that was given up on.
    if (head->nlmsg_seq != seq) continue;
    // An error message from the kernel carries the same number but another type, so it ends as no
    // owner.
    if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
    // Only a socket a process still holds has an owner: one in TIME_WAIT, or a connection not
    // yet accepted, is reported as root's.
    switch (found->idiag_state) {
      case TCP_ESTABLISHED:
      case TCP_FIN_WAIT1:
      case TCP_FIN_WAIT2:
      case TCP_CLOSE_WAIT:
      case TCP_LAST_ACK:
      case TCP_LISTEN:
      case TCP_CLOSING:
        return found->idiag_uid;
      default:
        return std::nullopt;
    }
  }
}

}  // namespace tv
