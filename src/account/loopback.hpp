#pragma once
// The sign-in's one-shot HTTP endpoint on 127.0.0.1: it reads just enough HTTP/1.x to take one
// request head per connection, answers every request with a small response, shows the browser
// a result page, and hands the authorization code (or why there is none) to the sign-in.
// The browser is started with the listener's own start address, which forwards to the service's
// authorize page only a process of this user: the authorize address, with the sign-in's state
// and challenge, never stands on a command line that other accounts can read. Callbacks from
// another account's processes are refused the same way.
// Connections are served side by side, each with its own limits, so one that stalls holds up
// no other; at most kLoopbackMaxConnections are open at once and the rest wait in the kernel's
// backlog, so a flood of idle connections can neither use up the process's descriptors nor
// keep the browser's callback out for long.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "app/result.hpp"
#include "app/secret.hpp"

namespace tv {

class SocketOwners;

// Limits of a connection. Tests shorten them; the program keeps the defaults.
struct LoopbackLimits {
  std::atomic<long long> head_ms{10000};
  std::atomic<long long> write_ms{10000};
  std::atomic<long long> drain_ms{1000};
};
LoopbackLimits& loopback_limits();

inline constexpr std::size_t kLoopbackHeadLimit = 8192;
// Connections open at once. When all are taken, the next one accepted pushes out the oldest that
// has sent nothing yet: a browser sends its request as soon as it has connected, and one whose
// request already waits in its socket is served, not pushed out.
inline constexpr std::size_t kLoopbackMaxConnections = 32;
// A connection this young that has sent nothing yet is not pushed out: its request may be on
// its way (a browser writes right after connecting).
inline constexpr std::chrono::milliseconds kLoopbackFreshGrace{100};
// How long accepting pauses when the process has no descriptor left for a new connection.
inline constexpr std::chrono::milliseconds kLoopbackNoDescriptorsPause{100};

// The path of the start address the browser is given.
inline constexpr const char* kLoopbackStartPath = "/sign-in";

enum class HeadClass { Callback, Start, BadRequest, NotFound, TooLarge };

struct RequestHead {
  HeadClass cls = HeadClass::BadRequest;
  std::optional<SecretString> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// Classifies the bytes of a request head (everything before its blank line).
RequestHead loopback_classify(std::string_view head);

// The outcome of a callback: the authorization code, or the error that ends the sign-in.
Result<SecretString> loopback_check_callback(const RequestHead& head, const SecretString& expected_state);
// The error of a callback whose state is missing or wrong.
AppError loopback_state_error();

enum class LoopbackPage { Success, Cancelled, Failed };
LoopbackPage loopback_page_kind(const Result<SecretString>& outcome);
// The result page in the back end's language.
std::string loopback_page(LoopbackPage kind);
// The data URL of the product icon, made once.
const std::string& loopback_page_icon();
// One whole response: status line, the fixed headers (and a Location when one is given) and
// the body.
std::string loopback_response(std::string_view status, std::string_view body, std::string_view location = {});

class LoopbackListener : public std::enable_shared_from_this<LoopbackListener> {
 public:
  // Binds 127.0.0.1 at a port the system picks; the error is the system's text.
  static Result<std::shared_ptr<LoopbackListener>> listen();
  ~LoopbackListener();

  unsigned short port() const { return port_; }
  // The address to start the browser with, which forwards this user's browser to the
  // authorize page; nothing when the system cannot tell which account a connection comes from,
  // and the browser is then given the authorize address itself.
  std::optional<std::string> start_url() const;
  // Accepts and answers connections until a callback that carries the expected state has been
  // answered, then hands its outcome to `done` (once). A callback with a missing or wrong
  // state, or from another account, gets the failure page and the listener keeps waiting. The
  // first callback that ends the serving is the only one: the port closes at once, and any
  // callback still coming in gets the failure page.
  void serve(SecretString expected_state, std::string authorize_url, std::function<void(Result<SecretString>)> done);
  // Stops accepting and drops every connection; `done` is not called afterwards. The port is
  // closed when close() has run on the listener's strand; shut() finishes only then.
  void close();
  asio::awaitable<void> shut();

  explicit LoopbackListener(asio::any_io_executor ex);

 private:
  struct Conn;
  void accept_next();
  void accepted(int fd);
  void release(Conn& conn);
  // Pushes out (or, looking only, finds) the oldest connection that has sent nothing and is
  // past its grace; when there is none, `fresh_until` is when the youngest idle ones' grace ends.
  bool evict_oldest_idle(bool only_look, std::optional<std::chrono::steady_clock::time_point>* fresh_until = nullptr);
  bool from_this_user(const Conn& conn) const;
  void stop_accepting();
  void close_now();
  asio::awaitable<void> serve_connection(std::shared_ptr<Conn> conn);
  asio::awaitable<void> handle(std::shared_ptr<Conn> conn);
  void finish(Result<SecretString> outcome);

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  SecretString expected_;
  std::string authorize_url_;
  std::function<void(Result<SecretString>)> done_;
  // Which account holds the other end of a connection; none when the kernel cannot say.
  std::unique_ptr<SocketOwners> owners_;
  // A callback has ended the serving: no other can.
  bool claimed_ = false;
  bool closed_ = false;
  bool accepting_ = false;  // a wait for the next connection is pending
  std::size_t open_ = 0;
  asio::steady_timer pause_;
  // Accepting waits for the grace of connections that have just come to end.
  asio::steady_timer grace_;
  bool waiting_grace_ = false;
  // In the order they were accepted, so the oldest comes first.
  std::vector<std::weak_ptr<Conn>> conns_;
};

}  // namespace tv
