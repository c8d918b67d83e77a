#include "api/http.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cctype>
#include <cstring>
#include <map>

namespace tv {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_connect_failure(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

// Removes every occurrence of `needle` from `text`.
void erase_all(std::string& text, const std::string& needle) {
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

}  // namespace

struct ApiHttpClient::Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ApiHttpRequest request;
  std::shared_ptr<Settle<ApiHttpOutcome>> done;
  SecretBuffer body;
  // What the header callback learnt of the answer being received.
  long status = 0;
  std::optional<std::uint64_t> declared_length;
  bool too_large = false;
  bool server_error = false;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // The header list holds a copy of the bearer token: overwrite every line before it goes.
    for (curl_slist* p = headers; p; p = p->next) {
      if (p->data) sodium_memzero(p->data, std::strlen(p->data));
    }
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    if (starts_with_ci(line, "HTTP/")) {
      // A new status line: an interim answer's headers do not count for the final one.
      t->declared_length.reset();
      t->status = 0;
      const auto sp = line.find(' ');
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
        if (v > (UINT64_MAX - 9) / 10) v = UINT64_MAX;
        else v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (any) t->declared_length = v;
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      if (t->status < 200) return len;  // the end of an interim answer
      if (t->status >= 500 && t->status <= 599) {
        t->server_error = true;  // answered without reading the body
        return 0;
      }
      if (t->declared_length && *t->declared_length > t->request.limit) {
        t->too_large = true;
        return 0;
      }
      if (t->declared_length) t->body.reserve(static_cast<std::size_t>(*t->declared_length));
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t len = size * n;
    if (t->body.size() + len > t->request.limit) {
      t->too_large = true;
      return 0;
    }
    t->body.append(data, len);
    return len;
  }
};

Result<std::shared_ptr<ApiHttpClient>> ApiHttpClient::create(ApiHttpOptions options) {
  global_init();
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
  if (!multi_) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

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

asio::awaitable<ApiHttpOutcome> ApiHttpClient::perform(ApiHttpRequest request, AbortPtr abort) {
  auto t = std::make_unique<Transfer>();
  t->id = ++next_id_;
  t->request = std::move(request);
  t->done = Settle<ApiHttpOutcome>::make();
  auto done = t->done;
  const std::uint64_t id = t->id;
  add(std::move(t));
  std::uint64_t hook = 0;
  if (abort) {
    std::weak_ptr<ApiHttpClient> weak = weak_from_this();
    hook = abort->on_abort([weak, id] {
      if (auto self = weak.lock()) self->abort_transfer(id);
    });
  }
  ApiHttpOutcome out = co_await done->wait();
  if (abort && hook) abort->remove(hook);
  co_return out;
}

void ApiHttpClient::add(std::unique_ptr<Transfer> t) {
  {
    std::lock_guard lock(mu_);
    incoming_.push_back(std::move(t));
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void ApiHttpClient::abort_transfer(std::uint64_t id) {
  {
    std::lock_guard lock(mu_);
    aborts_.push_back(id);
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void ApiHttpClient::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::map<std::uint64_t, std::unique_ptr<Transfer>> live;
  std::map<CURL*, std::uint64_t> by_handle;
  auto complete = [&](std::uint64_t id, ApiHttpOutcome out) {
    auto it = live.find(id);
    if (it == live.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    live.erase(it);
    by_handle.erase(t->easy);
    curl_multi_remove_handle(multi, t->easy);
    auto done = t->done;
    t.reset();  // the request's secrets are gone before anyone resumes
    done->settle(std::move(out));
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
      std::lock_guard lock(mu_);
      incoming.swap(incoming_);
      aborts.swap(aborts_);
      stop = stop_;
    }
    for (auto& t : incoming) {
      const std::uint64_t id = t->id;
      CURL* e = curl_easy_init();
      if (!e) {
        auto done = t->done;
        t.reset();
        ApiHttpOutcome o;
        o.failure.text = "the HTTP client could not start the request";
        done->settle(std::move(o));
        continue;
      }
      t->easy = e;
      const ApiHttpRequest& r = t->request;
      curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms_.load()));
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request_ms_.load()));
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
      curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
      curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
      for (const auto& h : r.headers) t->headers = curl_slist_append(t->headers, h.c_str());
      if (r.bearer) {
        SecretString line(std::string_view("Authorization: Bearer "));
        line.buffer().append(r.bearer->view());
        t->headers = curl_slist_append(t->headers, line.c_str());
      }
      for (const auto& h : r.trailing_headers) t->headers = curl_slist_append(t->headers, h.c_str());
      // No body means no body headers: curl would otherwise add its own.
      if (!r.body) t->headers = curl_slist_append(t->headers, "Content-Type:");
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
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      } else if (r.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      }
      by_handle[e] = id;
      live[id] = std::move(t);
      curl_multi_add_handle(multi, e);
    }
    for (std::uint64_t id : aborts) complete(id, aborted("the request was abandoned"));
    if (stop) {
      std::vector<std::uint64_t> ids;
      for (auto& [id, t] : live) ids.push_back(id);
      for (auto id : ids) complete(id, aborted("the HTTP client was closed"));
      return;
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = by_handle.find(m->easy_handle);
      if (it == by_handle.end()) continue;
      Transfer& t = *live[it->second];
      ApiHttpOutcome out;
      if (m->data.result == CURLE_OK && !t.too_large && !t.server_error) {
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
        if (!detail.empty() && detail != text) text += ": " + detail;
        erase_all(text, t.request.url);
        out.failure.text = std::move(text);
        out.failure.kind = code == CURLE_OPERATION_TIMEDOUT ? ApiHttpFailure::Kind::Timeout
                           : is_connect_failure(code)      ? ApiHttpFailure::Kind::Connect
                                                           : ApiHttpFailure::Kind::Transport;
      }
      complete(t.id, std::move(out));
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace tv
