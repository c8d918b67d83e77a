#pragma once
// The HTTP client under the account-service client: libcurl's multi interface on a thread of
// its own, so any number of requests wait without holding a thread each, connections are kept
// for reuse, and an abandoned request stops at once. Redirects are never followed; the answer
// body is counted as it arrives and refused past its limit; a 5xx answer ends the transfer
// before its body is read.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/async.hpp"
#include "app/result.hpp"
#include "app/secret.hpp"

namespace tv {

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
  std::uint64_t limit = 0;  // largest answer body accepted, in bytes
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

  // Tests shorten the deadlines; they apply to requests started afterwards.
  void set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds request);

 private:
  struct Transfer;
  bool start();
  void run();
  void add(std::unique_ptr<Transfer> t);
  void abort_transfer(std::uint64_t id);

  ApiHttpOptions options_;
  std::atomic<long long> connect_ms_, request_ms_;
  void* multi_ = nullptr;  // CURLM*
  std::thread thread_;
  std::mutex mu_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> aborts_;
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace tv
