#include "account/loopback.hpp"

#include <sodium.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "account/socket_owners.hpp"
#include "app/async.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/url.hpp"

namespace tv {
namespace {

using asio::ip::tcp;

constexpr const char* kStyle =
    "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;background:#0b1020;color:#e6e9f2;display:flex;"
    "align-items:center;justify-content:center;min-height:100vh;margin:0}main{max-width:28rem;padding:2rem;"
    "text-align:center}.brand{display:inline-flex;align-items:center;gap:.6rem;font-weight:600;font-size:1.1rem;"
    "letter-spacing:.01em;margin-bottom:1.5rem}.brand img{width:40px;height:40px;border-radius:10px}h1{font-size:"
    "1.5rem;margin:0 0 .75rem}p{color:#9aa3b8;line-height:1.5;margin:0}.by{margin-top:2rem;font-size:.8rem;color:"
    "#5d6780}";

bool code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_loopback(const tcp::endpoint& ep) {
  const auto a = ep.address();
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  if (a.is_v6()) {
    const auto v6 = a.to_v6();
    return v6.is_loopback();
  }
  return false;
}

std::chrono::milliseconds ms(const std::atomic<long long>& v) { return std::chrono::milliseconds(v.load()); }

// Whether bytes the peer sent wait in the socket, not yet read.
bool has_unread(tcp::socket& socket) {
  char byte = 0;
  ssize_t n;
  do {
    n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

LoopbackLimits& loopback_limits() {
  static LoopbackLimits limits;
  return limits;
}

RequestHead loopback_classify(std::string_view head) {
  RequestHead out;
  if (!is_valid_utf8(head)) return out;
  const std::string_view line = head.substr(0, head.find("\r\n"));
  std::string_view parts[3];
  std::size_t n = 0, start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      if (n == 3) return out;  // a fourth part
      parts[n++] = line.substr(start, i - start);
      start = i + 1;
    }
  }
  if (n != 3) return out;
  const std::string_view method = parts[0], target = parts[1], version = parts[2];
  if (version.rfind("HTTP/1.", 0) != 0 || target.empty() || target[0] != '/') return out;
  auto url = parse_http_url("http://127.0.0.1" + std::string(target));
  if (!url) return out;
  if (method == "GET" && url->path == kLoopbackStartPath) {
    out.cls = HeadClass::Start;
    return out;
  }
  if (method != "GET" || url->path != "/callback") {
    out.cls = HeadClass::NotFound;
    return out;
  }
  auto pairs = form_decode(url->query.value_or(""));
  bool repeated = false;
  for (auto& [k, v] : pairs) {
    if (k == "code") {
      if (out.code) repeated = true;
      out.code.emplace(v);
    } else if (k == "state") {
      if (out.state) repeated = true;
      out.state = v;
    } else if (k == "error") {
      if (out.error) repeated = true;
      out.error = v;
    }
    wipe_string(k);
    wipe_string(v);
  }
  if (url->query) wipe_string(*url->query);
  if (repeated) {
    RequestHead bad;
    return bad;
  }
  out.cls = HeadClass::Callback;
  return out;
}

AppError loopback_state_error() { return AppError::other("the browser answered a different sign-in request; try again"); }

Result<SecretString> loopback_check_callback(const RequestHead& head, const SecretString& expected_state) {
  if (!head.state || !expected_state.equals(*head.state)) return loopback_state_error();
  if (head.error) {
    if (*head.error == "access_denied") return AppError::cancelled();
    std::string cleaned;
    for (char c : *head.error) {
      if (cleaned.size() == 64) break;
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == '-') {
        cleaned.push_back(c);
      }
    }
    return AppError::other("the sign-in was refused: " + cleaned);
  }
  if (head.code && !head.code->empty() && head.code->size() <= 512) {
    bool ok = true;
    for (char c : head.code->view()) ok = ok && code_char(c);
    if (ok) return head.code->copy();
  }
  return AppError::other("the browser returned no authorization code");
}

LoopbackPage loopback_page_kind(const Result<SecretString>& outcome) {
  if (outcome) return LoopbackPage::Success;
  return outcome.error().code == ErrorCode::Cancelled ? LoopbackPage::Cancelled : LoopbackPage::Failed;
}

std::string loopback_page(LoopbackPage kind) {
  const bool en = ui_locale() == kEnglish;
  const char* title = "";
  const char* text = "";
  switch (kind) {
    case LoopbackPage::Success:
      title = en ? "You're signed in" : "Готово";
      text = en ? "Return to Tessivar — sign-in finishes automatically. You can close this tab."
                : "Вернитесь в Tessivar — вход завершится автоматически. Эту вкладку можно закрыть.";
      break;
    case LoopbackPage::Cancelled:
      title = en ? "Sign-in cancelled" : "Вход отменён";
      text = en ? "Tessivar did not get access to your account. You can close this tab."
                : "Tessivar не получил доступ к аккаунту. Эту вкладку можно закрыть.";
      break;
    case LoopbackPage::Failed:
      title = en ? "Sign-in failed" : "Вход не выполнен";
      text = en ? "Return to Tessivar and try to sign in again." : "Вернитесь в Tessivar и попробуйте войти ещё раз.";
      break;
  }
  std::string page = "<!doctype html><html lang=\"";
  page += en ? "en" : "ru";
  page += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
          "<title>Tessivar</title><style>";
  page += kStyle;
  page += "</style></head><body><main><div class=\"brand\"><img src=\"";
  page += loopback_page_icon();
  page += "\" alt=\"\"><span>Tessivar</span></div><h1>";
  page += title;
  page += "</h1><p>";
  page += text;
  page += "</p><p class=\"by\">Orvendale</p></main></body></html>";
  return page;
}

std::string loopback_response(std::string_view status, std::string_view body, std::string_view location) {
  std::string r = "HTTP/1.1 " + std::string(status) + "\r\n";
  if (!location.empty()) r += "Location: " + std::string(location) + "\r\n";
  r += "Content-Type: text/html; charset=utf-8\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Cache-Control: no-store\r\n";
  r += "Referrer-Policy: no-referrer\r\n";
  r += "X-Content-Type-Options: nosniff\r\n";
  r += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:\r\n";
  r += "Connection: close\r\n\r\n";
  r += body;
  return r;
}

struct LoopbackListener::Conn : std::enable_shared_from_this<LoopbackListener::Conn> {
  Conn(tcp::socket s, tcp::endpoint here, tcp::endpoint there)
      : socket(std::move(s)), timer(socket.get_executor()), local(here), peer(there) {}
  tcp::socket socket;
  asio::steady_timer timer;
  tcp::endpoint local;  // this end of the connection
  tcp::endpoint peer;
  std::chrono::steady_clock::time_point accepted_at = std::chrono::steady_clock::now();
  // Set when the current step's time ran out (the socket's operation is then cancelled).
  bool expired = false;
  std::uint64_t step = 0;
  // Still waiting for its head: such a connection may be pushed out by a newer one.
  bool reading_head = true;
  bool evicted = false;
  bool counted = true;  // counts towards the connections open at once

  // Starts the time limit of the next step.
  void limit(std::chrono::milliseconds d) {
    expired = false;
    const std::uint64_t mine = ++step;
    timer.expires_after(d);
    timer.async_wait([weak = weak_from_this(), mine](std::error_code e) {
      auto c = weak.lock();
      if (e || !c || c->step != mine) return;
      c->expired = true;
      std::error_code ignore;
      c->socket.cancel(ignore);
    });
  }
  void end_limit() {
    ++step;
    timer.cancel();
  }
};

Result<std::shared_ptr<LoopbackListener>> LoopbackListener::listen() {
  auto l = std::make_shared<LoopbackListener>(runtime().executor());
  std::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  // Not inherited by the children the program starts (the browser among them), so the port
  // closes when the listener does.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ec = std::error_code(errno, std::system_category());
  if (!ec) {
    l->acceptor_.assign(ep.protocol(), fd, ec);
    if (ec) ::close(fd);
  }
  if (!ec) l->acceptor_.non_blocking(true, ec);
  if (!ec) l->acceptor_.bind(ep, ec);
  if (!ec) l->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint local;
  if (!ec) {
    local = l->acceptor_.local_endpoint(ec);
    if (!ec) l->port_ = local.port();
  }
  if (ec) return AppError::other("could not listen on 127.0.0.1: " + ec.message());
  // The listener itself is the first socket asked about: when its owner comes back as this
  // process's user, so will the owner of every connection.
  l->owners_ = SocketOwners::open();
  if (l->owners_ && l->owners_->owner(local, tcp::endpoint(asio::ip::address_v4::any(), 0)) != ::geteuid()) {
    l->owners_.reset();
  }
  return l;
}

LoopbackListener::LoopbackListener(asio::any_io_executor ex)
    : strand_(asio::make_strand(ex)), acceptor_(strand_), pause_(strand_), grace_(strand_) {}

LoopbackListener::~LoopbackListener() {
  std::error_code ec;
  acceptor_.close(ec);
}

std::optional<std::string> LoopbackListener::start_url() const {
  if (!owners_) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(port_) + kLoopbackStartPath;
}

bool LoopbackListener::from_this_user(const Conn& conn) const {
  // Without the kernel's word, every local process is let in, as the loopback address alone does.
  if (!owners_) return true;
  return owners_->owner(conn.peer, conn.local) == ::geteuid();
}

void LoopbackListener::serve(SecretString expected_state, std::string authorize_url,
                             std::function<void(Result<SecretString>)> done) {
  auto self = shared_from_this();
  auto state = std::make_shared<SecretString>(std::move(expected_state));
  asio::post(strand_, [self, state, authorize_url = std::move(authorize_url), done = std::move(done)]() mutable {
    if (self->closed_) return;
    self->expected_ = std::move(*state);
    self->authorize_url_ = std::move(authorize_url);
    self->done_ = std::move(done);
    self->accept_next();
  });
}

void LoopbackListener::stop_accepting() {
  // What has connected already is taken while places are free, to hear that it came too late;
  // the rest is refused with the port.
  while (open_ < kLoopbackMaxConnections) {
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    accepted(fd);
  }
  std::error_code ec;
  acceptor_.close(ec);
  pause_.cancel();
  grace_.cancel();
}

void LoopbackListener::close_now() {
  closed_ = true;
  done_ = nullptr;
  expected_.wipe();
  std::error_code ec;
  acceptor_.close(ec);
  pause_.cancel();
  grace_.cancel();
  for (auto& w : conns_) {
    if (auto c = w.lock()) {
      c->timer.cancel();
      c->socket.close(ec);
    }
  }
  conns_.clear();
}

void LoopbackListener::close() {
  auto self = shared_from_this();
  asio::post(strand_, [self] { self->close_now(); });
}

asio::awaitable<void> LoopbackListener::shut() {
  auto self = shared_from_this();
  auto closed = Settle<bool>::make();
  asio::post(strand_, [self, closed] {
    self->close_now();
    closed->settle(true);
  });
  (void)co_await closed->wait();
}

void LoopbackListener::finish(Result<SecretString> outcome) {
  if (closed_ || !done_) return;
  auto done = std::move(done_);
  done_ = nullptr;
  done(std::move(outcome));
}

bool LoopbackListener::evict_oldest_idle(bool only_look,
                                         std::optional<std::chrono::steady_clock::time_point>* fresh_until) {
  std::erase_if(conns_, [](const auto& w) { return w.expired(); });
  const auto now = std::chrono::steady_clock::now();
  for (auto& w : conns_) {
    auto c = w.lock();
    if (!c || !c->reading_head || c->evicted) continue;
    // A connection whose reader has not run yet may hold its whole request already.
    if (has_unread(c->socket)) continue;
    if (now < c->accepted_at + kLoopbackFreshGrace) {
      if (fresh_until && !*fresh_until) *fresh_until = c->accepted_at + kLoopbackFreshGrace;
      continue;
    }
    if (only_look) return true;
    c->evicted = true;
    c->timer.cancel();
    std::error_code ec;
    c->socket.close(ec);
    release(*c);
    return true;
  }
  return false;
}

void LoopbackListener::release(Conn& conn) {
  if (!conn.counted) return;
  conn.counted = false;
  --open_;
}

void LoopbackListener::accept_next() {
  if (closed_ || accepting_ || !acceptor_.is_open()) return;
  auto self = shared_from_this();
  // All places taken by connections that are busy or have just come: the next one waits in
  // the backlog until one of them is done, or the oldest of those just come is past its grace.
  std::optional<std::chrono::steady_clock::time_point> fresh_until;
  if (open_ >= kLoopbackMaxConnections && !evict_oldest_idle(true, &fresh_until)) {
    if (!fresh_until || waiting_grace_) return;
    waiting_grace_ = true;
    grace_.expires_at(*fresh_until);
    grace_.async_wait([self](std::error_code wait_ec) {
      if (wait_ec || self->closed_) return;
      self->waiting_grace_ = false;
      self->accept_next();
    });
    return;
  }
  if (waiting_grace_) {
    // A place came free before the grace ended.
    waiting_grace_ = false;
    grace_.cancel();
  }
  accepting_ = true;
  // The acceptor runs on the strand: so do this handler and the new socket.
  acceptor_.async_wait(tcp::acceptor::wait_read, [self](std::error_code ec) {
    self->accepting_ = false;
    // Closed by a callback that ended the serving, maybe after this wait was answered.
    if (self->closed_ || !self->acceptor_.is_open()) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec == asio::error::interrupted || ec == asio::error::try_again || ec == asio::error::would_block) {
        self->accept_next();
        return;
      }
      self->finish(AppError::other("sign-in listener: " + ec.message()));
      return;
    }
    const int fd = ::accept4(self->acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      self->accepted(fd);
      self->accept_next();
      return;
    }
    const int e = errno;
    switch (e) {
      // Nothing ready after all, or a connection that failed before it was taken; Linux
      // reports the network errors of a pending connection here too.
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        self->accept_next();
        return;
      // No descriptor or memory for the connection right now: the connection stays in the
      // backlog and is taken once some are free again.
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        self->accepting_ = true;
        self->pause_.expires_after(kLoopbackNoDescriptorsPause);
        self->pause_.async_wait([self](std::error_code wait_ec) {
          self->accepting_ = false;
          if (wait_ec || self->closed_) return;
          self->accept_next();
        });
        return;
      default:
        self->finish(AppError::other("sign-in listener: " + std::system_category().message(e)));
        return;
    }
  });
}

void LoopbackListener::accepted(int fd) {
  tcp::socket socket(strand_);
  std::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  auto peer = socket.remote_endpoint(ec);
  if (ec || !is_loopback(peer)) {
    socket.close(ec);
    return;
  }
  auto local = socket.local_endpoint(ec);
  if (ec) {
    socket.close(ec);
    return;
  }
  if (open_ >= kLoopbackMaxConnections) evict_oldest_idle(false);
  ++open_;
  auto conn = std::make_shared<Conn>(std::move(socket), local, peer);
  std::erase_if(conns_, [](const auto& w) { return w.expired(); });
  conns_.push_back(conn);
  asio::co_spawn(strand_, serve_connection(conn), asio::detached);
}

asio::awaitable<void> LoopbackListener::serve_connection(std::shared_ptr<Conn> conn) {
  auto self = shared_from_this();
  co_await handle(conn);
  // Its place is free: the next connection waiting in the backlog may come in.
  self->release(*conn);
  self->accept_next();
}

asio::awaitable<void> LoopbackListener::handle(std::shared_ptr<Conn> conn) {
  auto self = shared_from_this();
  std::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);

  // The head, within its time limit from the accept.
  conn->limit(ms(loopback_limits().head_ms));
  SecretBuffer buf;
  buf.reserve(1024);
  HeadClass cls = HeadClass::BadRequest;
  std::optional<std::size_t> head_end;
  char chunk[2048];
  while (true) {
    const std::size_t n = co_await conn->socket.async_read_some(asio::buffer(chunk), token);
    if (ec || conn->expired || n == 0) break;
    buf.append(chunk, n);
    sodium_memzero(chunk, n);
    const auto pos = std::string_view(buf.data(), buf.size()).find("\r\n\r\n");
    if (pos == std::string_view::npos) {
      if (buf.size() >= kLoopbackHeadLimit) {
        cls = HeadClass::TooLarge;
        break;
      }
      continue;
    }
    if (pos + 4 > kLoopbackHeadLimit) {
      cls = HeadClass::TooLarge;
    } else {
      head_end = pos;
    }
    break;
  }
  conn->end_limit();
  conn->reading_head = false;
  if (self->closed_ || conn->evicted) co_return;

  std::string status;
  std::string body;
  std::string location;
  std::optional<Result<SecretString>> ends;  // the outcome that ends serving
  if (head_end) {
    RequestHead head = loopback_classify(std::string_view(buf.data(), *head_end));
    cls = head.cls;
    if (cls == HeadClass::Start) {
      // Only this user's browser learns where the sign-in goes on.
      if (!self->authorize_url_.empty() && self->from_this_user(*conn)) {
        status = "302 Found";
        location = self->authorize_url_;
      } else {
        status = "403 Forbidden";
      }
    } else if (cls == HeadClass::Callback) {
      Result<SecretString> outcome =
          self->from_this_user(*conn) ? loopback_check_callback(head, self->expected_) : loopback_state_error();
      // A missing or wrong state may come from any page on this machine, and a callback from
      // another account's process is no browser of this user's: it is answered and the sign-in
      // keeps waiting for its own browser.
      const bool foreign = !outcome && error_display(outcome.error()) == error_display(loopback_state_error());
      // Another callback has ended this sign-in: its code is the one redeemed, not this one.
      if (!foreign && self->claimed_) outcome = loopback_state_error();
      status = outcome ? "200 OK" : "400 Bad Request";
      body = loopback_page(loopback_page_kind(outcome));
      if (!foreign && !self->claimed_) {
        self->claimed_ = true;
        // Nothing else is let in from here on; connections already taken get their answers.
        self->stop_accepting();
        ends.emplace(std::move(outcome));
      }
    }
  }
  sodium_memzero(buf.data(), buf.size());
  if (status.empty()) {
    status = cls == HeadClass::NotFound   ? "404 Not Found"
             : cls == HeadClass::TooLarge ? "431 Request Header Fields Too Large"
                                          : "400 Bad Request";
  }

  // The answer, within its own time limit.
  const std::string response = loopback_response(status, body, location);
  conn->limit(ms(loopback_limits().write_ms));
  ec.clear();
  co_await asio::async_write(conn->socket, asio::buffer(response), token);
  const bool write_expired = conn->expired;
  conn->end_limit();
  if (!write_expired) {
    std::error_code ignore;
    conn->socket.shutdown(tcp::socket::shutdown_send, ignore);
    // What the peer still sends is read and dropped for a short while, so closing does not
    // reset the connection before the browser has the page.
    conn->limit(ms(loopback_limits().drain_ms));
    std::size_t total = 0;
    while (total < 65536 && !conn->expired) {
      ec.clear();
      const std::size_t n = co_await conn->socket.async_read_some(asio::buffer(chunk), token);
      if (ec || n == 0) break;
      total += n;
    }
    conn->end_limit();
  }
  std::error_code ignore;
  conn->socket.close(ignore);
  if (ends) self->finish(std::move(*ends));
}

}  // namespace tv
