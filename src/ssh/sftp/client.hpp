#pragma once
// Our SFTP v3 client. One client carries the requests of every holder over one byte stream;
// requests are pipelined, each with its own request id and its own deadline. The stream is a
// transport (an SSH channel in the program, pipes to sftp-server in the tests) that hands the
// client the bytes it receives and sends the packets the client gives it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "ssh/sftp/codec.hpp"

namespace tv {

// One failed SFTP operation.
struct SftpFailure {
  enum class Kind { Status, Timeout, Transport, Limit, UnexpectedPacket, Behaviour };
  Kind kind = Kind::Behaviour;
  std::uint32_t code = 0;  // Status only
  std::string text;        // the server's message, or the failure's own text

  // The server's message is cut to kServerTextBytes: a hostile or broken server could send
  // megabytes, and the text travels into every error shown for the request.
  static SftpFailure status(std::uint32_t code, std::string_view message);
  static constexpr std::size_t kServerTextBytes = 300;
  static SftpFailure timeout() { return {Kind::Timeout, 0, {}}; }
  static SftpFailure transport(std::string t) { return {Kind::Transport, 0, std::move(t)}; }
  static SftpFailure limit(std::string t) { return {Kind::Limit, 0, std::move(t)}; }
  static SftpFailure unexpected() { return {Kind::UnexpectedPacket, 0, {}}; }
  static SftpFailure behaviour(std::string t) { return {Kind::Behaviour, 0, std::move(t)}; }
  // The client's description, as the opening failure and the io texts spell it.
  std::string describe() const;
};

template <class T>
class [[nodiscard]] SftpResult {
 public:
  // Empty results exist only where a runtime needs a placeholder value.
  SftpResult() : v_(std::in_place_index<1>, SftpFailure::behaviour("no result")) {}
  SftpResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}           // NOLINT(implicit)
  SftpResult(SftpFailure f) : v_(std::in_place_index<1>, std::move(f)) {}  // NOLINT(implicit)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  T& operator*() { return std::get<0>(v_); }
  SftpFailure& failure() & { return std::get<1>(v_); }
  SftpFailure&& failure() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, SftpFailure> v_;
};

struct SftpDone {};
using SftpStatus = SftpResult<SftpDone>;

// The reply slot of one request, filled once (by the reply, the deadline or the end of the
// stream) and awaited by at most one coroutine.
class SftpOneshot : public std::enable_shared_from_this<SftpOneshot> {
 public:
  // True for the one call that filled it.
  bool fill(SftpResult<SftpPacket> r);
  bool done();
  asio::awaitable<SftpResult<SftpPacket>> wait();

 private:
  std::mutex mu_;
  std::optional<SftpResult<SftpPacket>> result_;
  std::function<void()> waiter_;
};
using SftpReplySlot = std::shared_ptr<SftpOneshot>;

// The byte stream under a client. `send` may be called from any thread; `close` ends it.
class SftpTransport {
 public:
  virtual ~SftpTransport() = default;
  virtual void send(std::string packet) = 0;
  virtual void close() = 0;
};

// Read and write lengths of single requests. The defaults are what every server takes;
// a server announcing limits@openssh.com raises them.
struct SftpLimits {
  std::uint64_t max_packet = 34000;
  std::uint64_t max_read = 32768;
  std::uint64_t max_write = 32768;
  std::uint64_t max_open_handles = 0;
};

// How much one directory read, and one transfer's walk of a remote tree, may hold: a server
// whose listing never ends fails it with a limit failure instead of filling memory. Bytes
// count the names and long names the server sent. Tests lower it.
struct SftpListBound {
  std::size_t names = 1'000'000;
  std::uint64_t bytes = 256ull * 1024 * 1024;
};
SftpListBound& sftp_list_bound();
// The limit failure of a listing or walk past the bound (`what`: "folder", "tree").
SftpFailure sftp_list_over(const SftpListBound& b, bool by_count, const char* what);

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  explicit SftpClient(std::shared_ptr<SftpTransport> transport);
  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  // Called by the transport, on any thread.
  void on_bytes(std::string_view bytes);
  void on_closed(std::string why);

  // INIT version 3, VERSION, then the limits query when the server offers it; each reply
  // waited for at most `reply_timeout`.
  asio::awaitable<SftpStatus> open(std::chrono::milliseconds reply_timeout);
  void set_request_timeout(std::chrono::milliseconds t) { request_timeout_ms_.store(t.count()); }
  bool is_closed() const { return closed_.load(); }
  // Ends the stream; requests in flight and later ones fail.
  void shutdown();

  std::uint32_t server_version() const { return version_; }
  bool has_extension(const std::string& name) const;
  SftpLimits limits() const { return limits_; }
  // Requests that have not been answered yet.
  std::size_t in_flight() const;

  asio::awaitable<SftpResult<std::string>> realpath(std::string path);
  asio::awaitable<SftpResult<SftpAttrs>> lstat(std::string path);
  asio::awaitable<SftpResult<SftpAttrs>> stat(std::string path);
  asio::awaitable<SftpResult<std::string>> readlink(std::string path);
  // OPENDIR, READDIR until the end of the list, CLOSE: every entry in the server's order.
  asio::awaitable<SftpResult<std::vector<SftpName>>> read_dir(std::string path);
  asio::awaitable<SftpStatus> mkdir(std::string path);
  asio::awaitable<SftpStatus> rename(std::string from, std::string to);
  asio::awaitable<SftpStatus> remove(std::string path);
  asio::awaitable<SftpStatus> rmdir(std::string path);
  asio::awaitable<SftpStatus> set_permissions(std::string path, std::uint32_t permissions);

  // Files by handle.
  asio::awaitable<SftpResult<std::string>> open_file(std::string path, std::uint32_t flags, SftpAttrs attrs = {});
  asio::awaitable<SftpStatus> close_handle(std::string handle);
  // One READ: the bytes the server gave (maybe fewer than asked); an empty text at the end.
  asio::awaitable<SftpResult<std::string>> read(std::string handle, std::uint64_t offset, std::uint32_t length);
  asio::awaitable<SftpStatus> write(std::string handle, std::uint64_t offset, std::string data);
  // fsync@openssh.com of an open file (only where the server offers it).
  asio::awaitable<SftpStatus> fsync(std::string handle);

  // Sends one request now and answers the slot its reply will land in, for callers that keep
  // several requests in flight. The deadline timer runs on `ex`.
  SftpReplySlot start_request(std::string packet, const asio::any_io_executor& ex,
                              std::optional<std::chrono::milliseconds> timeout = {});

  // `length` bytes from `offset` (fewer only at the end of the file), as pipelined READs of
  // at most the server's read limit, with short reads asked again for the rest.
  asio::awaitable<SftpResult<std::string>> read_range(std::string handle, std::uint64_t offset, std::uint64_t length);
  // `data` at `offset` as pipelined WRITEs of at most the server's write limit; every
  // status is checked.
  asio::awaitable<SftpStatus> write_range(std::string handle, std::uint64_t offset, std::string data);

  // Requests a pipelined read or write keeps in flight.
  static constexpr std::size_t kPipelineDepth = 16;
  // READDIRs a directory read keeps in flight once its folder proves large.
  static constexpr std::size_t kReaddirDepth = 16;

 private:
  struct Pending;
  // Sends one packet (its id patched in) and waits for the reply with that id.
  asio::awaitable<SftpResult<SftpPacket>> request(std::string packet, std::optional<std::chrono::milliseconds> timeout = {});
  asio::awaitable<SftpStatus> status_request(std::string packet);
  asio::awaitable<SftpResult<SftpAttrs>> attrs_request(std::string packet);
  asio::awaitable<SftpResult<std::string>> first_name_request(std::string packet);
  asio::awaitable<SftpResult<std::string>> handle_request(std::string packet);
  asio::awaitable<SftpStatus> open_exchange(std::chrono::milliseconds reply_timeout);
  void set_opening(bool on);
  // Hands a reply to its request; false when no request waits for that id.
  bool deliver(std::uint32_t id, SftpResult<SftpPacket> r);
  void fail_all(const SftpFailure& f);
  // The deadline timer: set to `sweep_at_` (on its strand), and what it does when it fires.
  void arm_sweep();
  void sweep();
  // Ends the stream during the opening exchange: the other side does not speak SFTP.
  void fail_opening(SftpFailure f);

  std::shared_ptr<SftpTransport> transport_;
  std::atomic<std::int64_t> request_timeout_ms_{30000};
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  SftpFramer framer_;
  std::string closed_why_;
  bool opening_ = false;         // the opening exchange runs
  bool stream_started_ = false;  // the first byte from the server has arrived
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Pending>> pending_;
  // The earliest deadline of the requests in flight, when the timer waits for it; the timer
  // and its strand are made with the first request.
  std::optional<std::chrono::steady_clock::time_point> sweep_at_;
  std::optional<asio::strand<asio::any_io_executor>> sweep_strand_;
  std::unique_ptr<asio::steady_timer> sweep_timer_;
  // VERSION arrives without an id; it completes the request kept here.
  std::shared_ptr<Pending> version_wait_;
  std::uint32_t version_ = 0;
  std::map<std::string, std::string> extensions_;
  SftpLimits limits_;
};

using SftpClientPtr = std::shared_ptr<SftpClient>;

// A reply's status as a result: Ok is success, anything else the status failure.
SftpStatus sftp_status_of(const SftpPacket& p);
// An ATTRS reply's attributes.
SftpResult<SftpAttrs> sftp_attrs_of(SftpResult<SftpPacket> r);
// A READ reply's bytes; Eof as an empty text.
SftpResult<std::string> sftp_data_of(SftpResult<SftpPacket> r);

}  // namespace tv
