#pragma once
// The program's one HTTP client: libcurl's multi interface on a thread of its own, so any
// number of requests wait without holding a thread each, connections are kept for reuse, and
// an abandoned request stops at once. Redirects are never followed. A collected answer is
// counted as it arrives and refused past its limit, and a 5xx answer ends it before its body is
// read; a streamed answer (the updater's downloads) hands its head and body to the caller as
// they arrive and may run without an overall deadline, bounded by a stall limit instead.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/async.hpp"
#include "app/result.hpp"
#include "app/secret.hpp"

namespace tv {

// The head of a streamed answer.
struct ApiHttpHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;  // as announced
  // Content-Range of a 206 answer: its first byte and the whole length.
  std::optional<std::uint64_t> range_start;
  std::optional<std::uint64_t> range_total;
};

// Receives an answer as it arrives, on the client's thread. False from either callback, or the
// cancel flag raised (looked at also while no byte arrives), stops the transfer with kind
// Stopped. Neither the size limit nor the 5xx rule applies: the head callback judges the status.
struct ApiHttpStream {
  std::function<bool(const ApiHttpHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
  const std::atomic<bool>* cancel = nullptr;
};

struct ApiHttpRequest {
  std::string method = "GET";
  std::string url;
  // Header lines ("Name: value") in the order they are sent; never secret.
  std::vector<std::string> headers;
  // The bearer token of the Authorization header, sent after `headers`.
  std::optional<SecretString> bearer;
  // Headers sent after the Authorization header.
  std::vector<std::string> trailing_headers;
  std::optional<SecretString> body;
  std::uint64_t limit = 0;  // largest answer body accepted, in bytes (collected answers)
  // When set, the answer goes to the stream and the response's body stays empty.
  std::shared_ptr<ApiHttpStream> stream;
  // When set, the request has no overall deadline; it fails as a time-out once no byte has
  // moved for this long.
  std::optional<std::chrono::milliseconds> stall_limit;
  // Certificates trusted for this request in place of the system's bundle file (tests).
  std::optional<std::filesystem::path> extra_ca_file;
};

struct ApiHttpResponse {
  std::uint16_t status = 0;
  SecretBuffer body;
};

struct ApiHttpFailure {
  enum class Kind {
    Connect,      // name lookup, TCP connect or TLS set-up failed
    Timeout,      // a time-out anywhere
    Transport,    // any other failure of the transfer
    TooLarge,     // the answer is larger than the limit (declared or counted)
    ServerError,  // a 5xx status; `status` holds it
    Aborted,      // the caller abandoned the request
    Decoding,     // the answer's content encoding could not be decoded
    Stopped,      // a stream's callback or cancel flag stopped the transfer
  };
  Kind kind = Kind::Transport;
  std::string text;  // the failure and its causes, joined by ": ", with no URL in it
  std::uint16_t status = 0;
};

struct ApiHttpOutcome {
  std::optional<ApiHttpResponse> response;
  ApiHttpFailure failure;  // when there is no response
};

struct ApiHttpOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
};

class ApiHttpClient : public std::enable_shared_from_this<ApiHttpClient> {
 public:
  // The client, or the text of the failure that kept it from being built.
  static Result<std::shared_ptr<ApiHttpClient>> create(ApiHttpOptions options);
  explicit ApiHttpClient(ApiHttpOptions options);
  ~ApiHttpClient();
  ApiHttpClient(const ApiHttpClient&) = delete;
  ApiHttpClient& operator=(const ApiHttpClient&) = delete;

  // One request. An abort signal that fires ends it at once with kind Aborted.
  asio::awaitable<ApiHttpOutcome> perform(ApiHttpRequest request, AbortPtr abort = nullptr);

  // The same request for code that runs synchronously on a thread that may block (a task of the
  // blocking pool): only the calling thread waits, and no io worker is used or held. Refused on
  // an io worker, which the account client's requests need.
  ApiHttpOutcome perform_blocking(ApiHttpRequest request, AbortPtr abort = nullptr);

  // Tests shorten the deadlines; they apply to requests started afterwards.
  void set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds request);

 private:
  struct Transfer;
  bool start();
  void run();
  std::uint64_t submit(ApiHttpRequest request, std::function<void(ApiHttpOutcome)> finish, const AbortPtr& abort);
  void start_thread();
  void add(std::unique_ptr<Transfer> t);
  void abort_transfer(std::uint64_t id);

  ApiHttpOptions options_;
  std::atomic<long long> connect_ms_, request_ms_;
  void* multi_ = nullptr;  // CURLM*
  std::thread thread_;
  std::once_flag thread_once_;  // the thread starts with the first request
  std::mutex mu_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> aborts_;
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace tv
