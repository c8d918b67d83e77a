#pragma once
// Interactive shells on an open SSH session: a PTY channel per terminal, its output pump and
// the writing half that `ssh_terminal_write` and `ssh_terminal_resize` use.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "ssh/session/registry.hpp"
#include "app/channel.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "ssh/session/connection.hpp"

namespace tv {

// The libssh channel of a terminal, shared by its reader and its writers. Touched only on the
// connection's I/O thread; `ch` becomes null once the channel has been freed.
struct ChannelBox {
  ssh_channel ch = nullptr;
  std::optional<std::uint32_t> exit_status;  // the last one the server reported
  ssh_channel_callbacks_struct callbacks{};
};

struct SshTerminal {
  SshHandle conn;
  std::shared_ptr<ChannelBox> box;
};

// Open terminals, keyed by their ids.
class TerminalRegistry : public IdRegistry<SshTerminal> {};

// Output bytes a terminal lets wait for the page (queued or being delivered) before its pump
// stops taking the channel's data from libssh. libssh grants the server more window only as
// the channel is read, so the server then runs out of window and TCP and SSH flow control
// hold the rest on the server.
inline constexpr std::size_t kTerminalQueueCap = 2u << 20;
// Once stopped at the cap, the pump goes on only when the page has confirmed enough that what
// waits has fallen to this mark: it then sends a refill at once instead of a trickle of single
// packets, each answered by one confirmation.
inline constexpr std::size_t kTerminalResumeMark = kTerminalQueueCap / 2;
// libssh's own receive window for a channel (its internal base in 0.10): what it may hold for
// the channel beyond what the pump took.
inline constexpr std::size_t kLibsshChannelWindow = 1280000;
// The most one terminal's output occupies in the back end at any time: the cap, one drain of
// libssh's buffer past it, and a refilled window in libssh, plus packet framing.
inline constexpr std::size_t kTerminalHeldMax = kTerminalQueueCap + 2 * kLibsshChannelWindow + (64u << 10);
// Output goes to the page in messages of at most this size (the server's packets are no
// larger).
inline constexpr std::size_t kTerminalMessageMax = 32768;

// The lookup of write and resize: a missing id is `other`, "terminal {} is closed".
Result<std::shared_ptr<SshTerminal>> ssh_terminal_get(TerminalRegistry& terminals, std::uint32_t id);

asio::awaitable<Result<Json>> ssh_terminal_open(std::shared_ptr<TerminalRegistry> terminals, SshHandle conn,
                                                std::uint32_t cols, std::uint32_t rows, ChannelPtr on_output);
asio::awaitable<Result<Json>> ssh_terminal_write(std::shared_ptr<TerminalRegistry> terminals, std::uint32_t id,
                                                 std::string data);
asio::awaitable<Result<Json>> ssh_terminal_resize(std::shared_ptr<TerminalRegistry> terminals, std::uint32_t id,
                                                  std::uint32_t cols, std::uint32_t rows);
asio::awaitable<Result<Json>> ssh_terminal_close(std::shared_ptr<TerminalRegistry> terminals, std::uint32_t id);

}  // namespace tv
