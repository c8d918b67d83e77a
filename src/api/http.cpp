/*
 * Runs HTTP requests on one background thread that owns the libcurl transfers. Callers on other
 * threads only queue a request or an abort under `mu_` and wake the thread; `run` configures the
 * handles, drives them and delivers each outcome through the request's `finish` callback. While
 * data arrives, the curl callbacks in `Transfer` enforce the size limit, cut off 5xx answers or
 * feed a stream, and leave flags that `run` later turns into a failure kind. `perform` and
 * `perform_blocking` differ only in how they wait for that callback. Closing the client finishes
 * what is still pending as Aborted before the thread is joined.
 */
#include "api/http.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cctype>
#include <cstring>
#include <future>
#include <map>

#include "app/runtime.hpp"

namespace tv {
namespace {

// curl's global setup has to precede the first handle and must not run twice at once, so
// concurrent calls to `create` share this flag.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A connection that could not be set up: name lookup, TCP connect or the TLS handshake. A
// certificate that was received and refused is not among them: the server answered, and trying
// again later does not help, so it counts as a plain transport failure.
bool is_connect_failure(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

// Removes every occurrence of `needle` from `text`.
void erase_all(std::string& text, const std::string& needle) {
  // An empty needle would be found at the same position again and again without shortening the
  // text, and the loop would not end.
  if (needle.empty()) return;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos)) text.erase(pos, needle.size());
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  // Nineteen digits are the longest input that cannot overflow: 9999999999999999999 is below 2^64,
  // while twenty digits may not be.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "Content-Range: bytes START-END/TOTAL"
void parse_content_range(std::string_view v, ApiHttpHead& head) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  if (!starts_with_ci(v, "bytes ")) return;
  v.remove_prefix(6);
  const std::size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return;
  auto start = parse_u64(v.substr(0, dash));
  auto total = parse_u64(v.substr(slash + 1));
  if (start && total) {
    head.range_start = start;
    head.range_total = total;
  }
}

}  // namespace

// The state of one request, held by a unique_ptr from `submit` until completion. curl stores its
// address and pointers into its request and error buffer, so the object must stay in place while
// the handle is in use.
struct ApiHttpClient::Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ApiHttpRequest request;
  // Delivers the outcome, on the client's thread, once the request's secrets are gone.
  std::function<void(ApiHttpOutcome)> finish;
  SecretBuffer body;
  // What the header callback learnt of the answer being received.
  long status = 0;
  std::optional<std::uint64_t> declared_length;
  std::optional<std::uint64_t> range_start, range_total;
  bool too_large = false;
  bool server_error = false;
  bool head_sent = false;  // a stream has seen the head
  bool stopped = false;    // a stream's callback or cancel flag ended the transfer
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // The header list holds a copy of the bearer token: overwrite every line before it goes.
    for (curl_slist* p = headers; p; p = p->next) {
      if (p->data) sodium_memzero(p->data, std::strlen(p->data));
    }
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }

  // curl calls this for each header line. Returning less than `len` makes curl fail the transfer,
  // so a flag is set first to tell `run` the real cause.
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    if (starts_with_ci(line, "HTTP/")) {
      // A new status line: an interim answer's headers do not count for the final one.
      t->declared_length.reset();
      t->range_start.reset();
      t->range_total.reset();
      t->status = 0;
      const auto sp = line.find(' ');
      // In "HTTP/1.1 200 OK" the space is at 8 and the digits at 9 to 11. A line without three
      // digits there leaves the status at 0.
      if (sp != std::string_view::npos && sp + 4 <= line.size()) {
        long code = 0;
        for (std::size_t i = sp + 1; i < sp + 4; ++i) {
          if (!std::isdigit(static_cast<unsigned char>(line[i]))) return len;
          code = code * 10 + (line[i] - '0');
        }
        t->status = code;
      }
      return len;
    }
    if (starts_with_ci(line, "content-length:")) {
      std::uint64_t v = 0;
      bool any = false;
      for (char c : line.substr(15)) {
        if (c == ' ' || c == '\t') continue;
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        any = true;
        // An oversized number sticks at the maximum instead of wrapping round to a small one, so
        // it cannot slip under the limit by overflow.
        if (v > (UINT64_MAX - 9) / 10) v = UINT64_MAX;
        else v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (any) t->declared_length = v;
      return len;
    }
    if (starts_with_ci(line, "content-range:")) {
      ApiHttpHead h;
      parse_content_range(line.substr(14), h);
      t->range_start = h.range_start;
      t->range_total = h.range_total;
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      if (t->status < 200) return len;  // the end of an interim answer
      if (t->request.stream) return t->send_head() ? len : 0;
      if (t->status >= 500 && t->status <= 599) {
        t->server_error = true;  // answered without reading the body
        return 0;
      }
      // A declared length equal to the limit passes. Refusing here saves receiving a body that
      // would be dropped anyway, and it bounds the reservation below by the limit.
      if (t->declared_length && *t->declared_length > t->request.limit) {
        t->too_large = true;
        return 0;
      }
      if (t->declared_length) t->body.reserve(static_cast<std::size_t>(*t->declared_length));
    }
    return len;
  }

  // Hands a stream the head of the final answer, once; false when the receiver stops there.
  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    ApiHttpHead h;
    long code = status;
    // Asks curl for the status when the status line could not be parsed here.
    if (code == 0 && easy) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    h.status = static_cast<std::uint16_t>(code);
    h.content_length = declared_length;
    h.range_start = range_start;
    h.range_total = range_total;
    const ApiHttpStream& s = *request.stream;
    if (s.on_head && !s.on_head(h)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // Needs a request with a stream. `stopped` stays set once raised, so a receiver that refused the
  // head gets no data even though `send_head` returns true on later calls.
  bool cancelled() {
    const ApiHttpStream& s = *request.stream;
    if (s.cancel && s.cancel->load()) stopped = true;
    return stopped;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t len = size * n;
    if (t->request.stream) {
      if (!t->send_head() || t->cancelled()) return 0;
      const ApiHttpStream& s = *t->request.stream;
      if (s.on_data && !s.on_data(std::string_view(data, len))) {
        t->stopped = true;
        return 0;
      }
      return len;
    }
    // Counts what really arrives, for answers that declare no length. With a limit of 100 and 90
    // bytes held, a piece of 16 is refused whole; with the default limit of 0 any byte is too
    // many.
    if (t->body.size() + len > t->request.limit) {
      t->too_large = true;
      return 0;
    }
    t->body.append(data, len);
    return len;
  }

  // Called by curl about once a second even while nothing arrives, so a cancel is seen in a stall.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->cancelled() ? 1 : 0;
  }
};

Result<std::shared_ptr<ApiHttpClient>> ApiHttpClient::create(ApiHttpOptions options) {
  global_init();
  // The client must be owned by a shared_ptr because `submit` takes a weak reference to it.
  auto c = std::make_shared<ApiHttpClient>(std::move(options));
  if (!c->start()) return AppError::other("the HTTP client could not be set up");
  return c;
}

ApiHttpClient::ApiHttpClient(ApiHttpOptions options)
    : options_(std::move(options)),
      connect_ms_(options_.connect_timeout.count()),
      request_ms_(options_.request_timeout.count()) {}

bool ApiHttpClient::start() {
  multi_ = curl_multi_init();
  return multi_ != nullptr;
}

void ApiHttpClient::start_thread() {
  std::call_once(thread_once_, [this] { thread_ = std::thread([this] { run(); }); });
}

// The order matters: the flag and the wake-up make `run` finish its transfers and return, and only
// after the join may the multi handle be freed. If no request was made, there is no thread to
// join.
ApiHttpClient::~ApiHttpClient() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
  if (thread_.joinable()) thread_.join();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void ApiHttpClient::set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds request) {
  connect_ms_ = connect.count();
  request_ms_ = request.count();
}

std::uint64_t ApiHttpClient::submit(ApiHttpRequest request, std::function<void(ApiHttpOutcome)> finish,
                                     const AbortPtr& abort) {
  auto t = std::make_unique<Transfer>();
  t->id = ++next_id_;
  t->request = std::move(request);
  t->finish = std::move(finish);
  // The id is saved before `add`, after which the client's thread may already have finished and
  // destroyed the transfer.
  const std::uint64_t id = t->id;
  add(std::move(t));
  if (!abort) return 0;
  std::weak_ptr<ApiHttpClient> weak = weak_from_this();
  // Registered after the transfer is queued, so an abort cannot overtake its request. The weak
  // reference keeps a long-lived abort signal from holding the client alive.
  return abort->on_abort([weak, id] {
    if (auto self = weak.lock()) self->abort_transfer(id);
  });
}

asio::awaitable<ApiHttpOutcome> ApiHttpClient::perform(ApiHttpRequest request, AbortPtr abort) {
  auto done = Settle<ApiHttpOutcome>::make();
  const std::uint64_t hook =
      submit(std::move(request), [done](ApiHttpOutcome out) { done->settle(std::move(out)); }, abort);
  ApiHttpOutcome out = co_await done->wait();
  // Takes the hook off the signal once the outcome is known, so that finished requests do not pile
  // up on it.
  if (abort && hook) abort->remove(hook);
  co_return out;
}

ApiHttpOutcome ApiHttpClient::perform_blocking(ApiHttpRequest request, AbortPtr abort) {
  // Blocking an io worker could stall the very tasks that other requests rely on, so the call
  // fails at once with the default kind, Transport.
  if (runtime().io().get_executor().running_in_this_thread()) {
    ApiHttpOutcome refused;
    refused.failure.text = "the HTTP client cannot wait on an io worker";
    return refused;
  }
  // The outcome comes straight from the client's thread: the wait needs no io worker at all.
  auto promise = std::make_shared<std::promise<ApiHttpOutcome>>();
  auto answer = promise->get_future();
  const std::uint64_t hook =
      submit(std::move(request), [promise](ApiHttpOutcome out) { promise->set_value(std::move(out)); }, abort);
  ApiHttpOutcome out = answer.get();
  if (abort && hook) abort->remove(hook);
  return out;
}

void ApiHttpClient::add(std::unique_ptr<Transfer> t) {
  start_thread();
  {
    std::lock_guard lock(mu_);
    incoming_.push_back(std::move(t));
  }
  // `curl_multi_wakeup` is the multi call meant for use from other threads. A wake-up sent before
  // the thread reaches its poll makes that poll return at once, so the request is not left
  // waiting.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void ApiHttpClient::abort_transfer(std::uint64_t id) {
  {
    std::lock_guard lock(mu_);
    aborts_.push_back(id);
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Each round takes the queued work, starts new transfers, applies aborts, lets curl move data,
// delivers results and then sleeps. `live` owns the transfers, and `by_handle` leads from curl's
// handle back to the id.
void ApiHttpClient::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::map<std::uint64_t, std::unique_ptr<Transfer>> live;
  std::map<CURL*, std::uint64_t> by_handle;
  auto complete = [&](std::uint64_t id, ApiHttpOutcome out) {
    auto it = live.find(id);
    // An unknown id is ignored, which covers an abort that comes after the answer or comes twice.
    // Erasing the entry first means `finish` runs once.
    if (it == live.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    live.erase(it);
    by_handle.erase(t->easy);
    // The handle has to leave the multi handle before the transfer's destructor cleans it up.
    curl_multi_remove_handle(multi, t->easy);
    auto finish = std::move(t->finish);
    t.reset();  // the request's secrets are gone before anyone resumes
    finish(std::move(out));
  };
  auto aborted = [](const char* why) {
    ApiHttpOutcome o;
    o.failure.kind = ApiHttpFailure::Kind::Aborted;
    o.failure.text = why;
    return o;
  };

  while (true) {
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<std::uint64_t> aborts;
    bool stop;
    {
      // Swapping keeps the lock short. Callbacks run after it is released, so they may submit or
      // abort requests without a deadlock.
      std::lock_guard lock(mu_);
      incoming.swap(incoming_);
      aborts.swap(aborts_);
      stop = stop_;
    }
    // New requests are taken in before aborts and the stop flag, so one aborted right after
    // submission is found in `live` and still gets its outcome.
    for (auto& t : incoming) {
      const std::uint64_t id = t->id;
      CURL* e = curl_easy_init();
      if (!e) {
        auto finish = std::move(t->finish);
        t.reset();
        ApiHttpOutcome o;
        o.failure.text = "the HTTP client could not start the request";
        finish(std::move(o));
        continue;
      }
      t->easy = e;
      const ApiHttpRequest& r = t->request;
      curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
      // Keeps curl from using signals, which are unsuitable in a program with several threads.
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
      // A redirect is returned to the caller as an ordinary answer, so the bearer token is not
      // sent on to another address.
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms_.load()));
      if (r.stall_limit) {
        // At least one byte a second, or the transfer has stalled.
        const long secs = static_cast<long>((r.stall_limit->count() + 999) / 1000);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Milliseconds are rounded up to whole seconds: 1500 becomes 2. At least 1 is passed
        // because 0 would switch the stall check off.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, secs < 1 ? 1L : secs);
      } else {
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request_ms_.load()));
      }
      if (r.extra_ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, r.extra_ca_file->c_str());
      if (r.stream && r.stream->cancel) {
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
      }
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
      curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
      curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
      for (const auto& h : r.headers) t->headers = curl_slist_append(t->headers, h.c_str());
      if (r.bearer) {
        // The line is built in a `SecretString`. curl's list makes its own copy, which the
        // transfer's destructor overwrites.
        SecretString line(std::string_view("Authorization: Bearer "));
        line.buffer().append(r.bearer->view());
        t->headers = curl_slist_append(t->headers, line.c_str());
      }
      for (const auto& h : r.trailing_headers) t->headers = curl_slist_append(t->headers, h.c_str());
      // No body means no body headers: curl would otherwise add its own.
      if (!r.body) t->headers = curl_slist_append(t->headers, "Content-Type:");
      // An empty value removes the header. Otherwise curl may announce a larger body with Expect:
      // 100-continue and wait before sending it.
      t->headers = curl_slist_append(t->headers, "Expect:");
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
      if (r.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      } else if (r.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      }
      if (r.body) {
        // curl keeps this pointer and does not copy the body, so `t->request` must hold it until
        // the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      } else if (r.method == "POST") {
        // A POST without a body needs an explicit empty one, or curl would try to read the data
        // through its read callback.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      }
      by_handle[e] = id;
      live[id] = std::move(t);
      curl_multi_add_handle(multi, e);
    }
    for (std::uint64_t id : aborts) complete(id, aborted("the request was abandoned"));
    if (stop) {
      // `complete` erases from `live`, so the ids are copied first instead of being completed
      // during the iteration.
      std::vector<std::uint64_t> ids;
      for (auto& [id, t] : live) ids.push_back(id);
      for (auto id : ids) complete(id, aborted("the HTTP client was closed"));
      return;
    }

    int running = 0;
    // Does not block; the header, body and progress callbacks run inside this call, on this
    // thread.
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = by_handle.find(m->easy_handle);
      if (it == by_handle.end()) continue;
      Transfer& t = *live[it->second];
      ApiHttpOutcome out;
      if (m->data.result == CURLE_OK && t.request.stream) (void)t.send_head();  // an answer with no body
      // The flags are tested before curl's own error, because a callback that ends a transfer
      // shows up in curl as a generic write or callback failure. `stopped` even outranks a
      // successful result, as when the receiver refuses the head of an empty answer.
      if (t.stopped) {
        out.failure.kind = ApiHttpFailure::Kind::Stopped;
        out.failure.text = "the transfer was stopped";
      } else if (m->data.result == CURLE_OK && !t.too_large && !t.server_error) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        ApiHttpResponse res;
        res.status = static_cast<std::uint16_t>(status);
        res.body.swap(t.body);
        out.response = std::move(res);
      } else if (t.server_error) {
        out.failure.kind = ApiHttpFailure::Kind::ServerError;
        out.failure.status = static_cast<std::uint16_t>(t.status);
      } else if (t.too_large) {
        out.failure.kind = ApiHttpFailure::Kind::TooLarge;
      } else {
        const auto code = m->data.result;
        std::string text = curl_easy_strerror(code);
        const std::string detail = t.errbuf;
        // The error buffer often has more detail than the general text, so it is appended when it
        // differs. The URL is then cut out of the combined text.
        if (!detail.empty() && detail != text) text += ": " + detail;
        erase_all(text, t.request.url);
        out.failure.text = std::move(text);
        out.failure.kind = code == CURLE_OPERATION_TIMEDOUT      ? ApiHttpFailure::Kind::Timeout
                           : is_connect_failure(code)           ? ApiHttpFailure::Kind::Connect
                           : code == CURLE_BAD_CONTENT_ENCODING ? ApiHttpFailure::Kind::Decoding
                                                                : ApiHttpFailure::Kind::Transport;
      }
      // Comes last in the loop body because it destroys `t` and removes the handle, after which
      // `m` is no longer valid.
      complete(t.id, std::move(out));
    }
    // Sleeps until there is socket activity, a curl timer, a wake-up or one second has passed.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace tv
