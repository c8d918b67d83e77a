#pragma once
// The updater's own HTTP client (libcurl): TLS checked against the system's trust store, no
// redirects followed, bounded answers, streamed downloads with resume and cancel.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct HttpSettings {
  std::string user_agent;
  std::chrono::seconds connect_timeout{10};
  // The whole request; zero for none (downloads use the stall limit instead).
  std::chrono::seconds request_timeout{30};
  // A download that moves no byte for this long fails as a time-out.
  std::chrono::seconds stall_timeout{30};
  // Certificates trusted besides the system's store (tests).
  std::optional<std::filesystem::path> extra_ca_file;
};

struct HttpFailure {
  std::string text;          // the client's error with its causes, joined by ": "
  bool unavailable = false;  // no connection could be made, or the time ran out
  bool decoding = false;     // the answer's encoding could not be decoded
  bool too_large = false;    // the answer passed its size limit
  bool stopped = false;      // the receiver stopped the transfer (cancel or a full disk)
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as announced
  // Content-Range of a 206 answer: first byte and the whole length.
  std::optional<std::uint64_t> range_start;
  std::optional<std::uint64_t> range_total;
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  HttpSettings settings;
  bool download = false;  // no overall time limit; the stall limit applies
};

// Receives one answer. Returning false from either stops the transfer (a `stopped` failure).
struct HttpReceiver {
  std::function<bool(const HttpHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
  const std::atomic<bool>* cancel = nullptr;
};

// Runs one GET; none on success (whatever the status), else what failed.
std::optional<HttpFailure> http_fetch(const HttpRequest& request, HttpReceiver& receiver);

struct HttpAnswer {
  long status = 0;
  std::string body;
};
// A GET whose body is kept in memory, at most `limit` bytes.
struct HttpGetResult {
  std::optional<HttpAnswer> answer;
  HttpFailure failure;
};
HttpGetResult http_get(const std::string& url, const HttpSettings& settings, std::size_t limit);

}  // namespace tv
