/*
 * Runs one blocking GET through libcurl and passes the answer to a receiver piece by piece.
 * http_fetch keeps a Transfer on its stack and gives it to the libcurl callbacks: header lines
 * fill its head, the first body bytes deliver that head, and later bytes go straight to the
 * receiver. A callback that wants to stop records this in the Transfer before aborting, which lets
 * http_fetch tell a wanted stop from a network error. http_get builds on this with a receiver that
 * collects the body up to a limit.
 */
#include "update/http.hpp"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace tv {
namespace {

void global_init() {
  static std::once_flag once;
  // Global initialisation is not thread-safe in every libcurl build, so concurrent first requests
  // must go through one call.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by the callbacks of one request; it must outlive curl_easy_perform, as libcurl holds only
// its address.
struct Transfer {
  HttpReceiver* receiver = nullptr;
  HttpHead head;
  bool head_sent = false;
  bool receiver_stopped = false;
  CURL* curl = nullptr;
};

// Header names are case-insensitive. Only ASCII letters are changed, independent of the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
  // overflow; longer numbers count as unreadable.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "bytes START-END/TOTAL"
void parse_content_range(std::string_view v, HttpHead& head) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  if (!v.starts_with("bytes ")) return;
  v.remove_prefix(6);
  const std::size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return;
  auto start = parse_u64(v.substr(0, dash));
  auto total = parse_u64(v.substr(slash + 1));
  // Both or neither: an unknown total, written "*", leaves the start unset too.
  if (start && total) {
    head.range_start = start;
    head.range_total = total;
  }
}

// libcurl calls this for each header line, including the status line and the closing blank one.
// Returning anything but size * n would abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->head = HttpHead{};  // a new answer (after an interim 1xx)
    return size * n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  const std::string name = lower(line.substr(0, colon));
  const std::string_view value = line.substr(colon + 1);
  if (name == "content-length") t->head.content_length = parse_u64(value);
  if (name == "content-range") parse_content_range(value, t->head);
  return size * n;
}

// Delivers the head at most once, and not before the headers are complete. The flag is set before
// the receiver is called, so a refusal does not lead to a second call.
bool send_head(Transfer* t) {
  if (t->head_sent) return true;
  t->head_sent = true;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  t->head.status = status;
  if (t->receiver->on_head && !t->receiver->on_head(t->head)) {
    t->receiver_stopped = true;
    return false;
  }
  return true;
}

// Returning 0 for a non-empty chunk makes libcurl end the transfer with a write error;
// receiver_stopped records that this was wanted.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!send_head(t)) return 0;
  if (t->receiver->cancel && t->receiver->cancel->load()) {
    t->receiver_stopped = true;
    return 0;
  }
  if (t->receiver->on_data && !t->receiver->on_data(std::string_view(data, size * n))) {
    t->receiver_stopped = true;
    return 0;
  }
  return size * n;
}

// Runs even while no data arrives, so a cancel is noticed during connecting or a stall, when
// on_body is not called.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->receiver->cancel && t->receiver->cancel->load()) {
    t->receiver_stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<HttpFailure> http_fetch(const HttpRequest& request, HttpReceiver& receiver) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return HttpFailure{"the HTTP client could not start"};
  Transfer t;
  t.receiver = &receiver;
  t.curl = curl;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());

  const HttpSettings& s = request.settings;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect is handed to the receiver as an ordinary 3xx answer.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.connect_timeout.count()));
  if (request.download) {
    // Under one byte per second for the whole stall time ends the download as a time-out; a slow
    // but moving download may run on.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.stall_timeout.count()));
  } else {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(s.request_timeout.count()));
  }
  if (s.extra_ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, s.extra_ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only while this option is 0.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(curl);
  std::optional<HttpFailure> failure;
  if (rc == CURLE_OK) {
    // With an empty body on_body never delivered the head, so it is sent here; otherwise this does
    // nothing. A receiver can still refuse at this point.
    if (!send_head(&t)) failure = HttpFailure{"the transfer was stopped", false, false, false, true};
  } else {
    HttpFailure f;
    // The error buffer names the cause in detail and usually ends with the code's own text.
    f.text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // A stalled download also ends in the time-out code and so counts as unavailable.
    f.unavailable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                    rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_OPERATION_TIMEDOUT;
    f.decoding = rc == CURLE_BAD_CONTENT_ENCODING;
    f.stopped = t.receiver_stopped;
    failure = std::move(f);
  }
  // libcurl does not copy the list, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return failure;
}

HttpGetResult http_get(const std::string& url, const HttpSettings& settings, std::size_t limit) {
  HttpGetResult out;
  HttpAnswer answer;
  bool too_large = false;
  HttpReceiver receiver;
  receiver.on_head = [&](const HttpHead& h) {
    answer.status = h.status;
    return true;
  };
  receiver.on_data = [&](std::string_view chunk) {
    // Tested before appending, so the body never passes the limit: with a limit of 10 and 8 bytes
    // held, a chunk of 3 is refused and one of 2 fits.
    if (answer.body.size() + chunk.size() > limit) {
      too_large = true;
      return false;
    }
    answer.body.append(chunk);
    return true;
  };
  HttpRequest request{url, {}, settings, false};
  auto failure = http_fetch(request, receiver);
  if (!failure) {
    out.answer = std::move(answer);
    return out;
  }
  out.failure = std::move(*failure);
  // The refusal surfaces as a general write error, so it is replaced by one that names the size.
  // The partial body is dropped.
  if (too_large) {
    out.failure = HttpFailure{"the response is too large", false, false, true, true};
  }
  return out;
}

}  // namespace tv
