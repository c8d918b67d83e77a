/*
 * Runs an HTTP or HTTPS server on the loopback address that tests steer from one thread while pool
 * threads answer requests. The constructor builds the server and registers the routes, start()
 * binds a free port and listens, and stop() wakes waiting handlers before joining. A request
 * passing through route() is logged, then offered to the queued faults, and reaches its handler
 * unless a fault answered first. Tests and handlers share the users, sessions, faults and log
 * under the non-recursive mu_, and cv_ signals new requests, held answers, releases and stopping.
 */
#include "peers/fake_account/fake_account.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include <stdlib.h>

namespace tvpeers {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the unsigned char cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  // An absent header and one sent with an empty value both give "" here; has_header() tells them
  // apart.
  return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return true;
  }
  return false;
}

Fault Fault::stall(std::chrono::milliseconds d, int times) {
  Fault f;
  f.kind = Kind::Stall;
  f.ms = d;
  f.times = times;
  return f;
}
Fault Fault::answer(int status, std::string body, int times) {
  Fault f;
  f.kind = Kind::Status;
  f.status = status;
  f.body = std::move(body);
  f.times = times;
  return f;
}
Fault Fault::redirect(std::string location) {
  Fault f;
  f.kind = Kind::Redirect;
  f.status = 302;
  f.location = std::move(location);
  return f;
}
// Differs from body_of(): the size is announced but not delivered, so a client can be tested on
// its reaction to the length alone.
Fault Fault::declared_oversize(std::size_t size) {
  Fault f;
  f.kind = Kind::DeclaredOversize;
  f.size = size;
  return f;
}
Fault Fault::body_of(std::size_t size, bool chunked) {
  Fault f;
  f.kind = Kind::Body;
  f.size = size;
  f.chunked = chunked;
  return f;
}
Fault Fault::status_without_body(int status) {
  Fault f;
  f.kind = Kind::StallThenStatus;
  f.status = status;
  return f;
}

Fault Fault::drop(int times) {
  Fault f;
  f.kind = Kind::Drop;
  f.times = times;
  return f;
}

Fault Fault::hold(int times) {
  Fault f;
  f.kind = Kind::Hold;
  f.times = times;
  return f;
}

std::size_t FakeAccount::request_count() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

// held_ counts up over the whole life of the fake and is not lowered by a release. After two held
// answers were released, waiting for the next one means n = 3.
bool FakeAccount::wait_held(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // A stop also ends the wait, so the count is tested again and a stop before n answers were held
  // gives false.
  return cv_.wait_for(lock, timeout, [&] { return held_ >= n || stopping_; }) && held_ >= n;
}

void FakeAccount::release_held() {
  {
    std::lock_guard lock(mu_);
    // A counter instead of a flag: handlers already waiting see it change and leave, while an
    // answer held later takes the new value as its start and waits for the next release.
    ++held_release_;
  }
  cv_.notify_all();
}

// The session's access_expires_ms stays 0, so its token works until expire_access_tokens() or
// until the session is ended. No entry is made in user_devices.
std::string FakeAccount::issue_session(const std::string& user_id, const std::string& device_id) {
  FakeSession s;
  s.id = random_token("s-", 12);
  s.user_id = user_id;
  s.device_id = device_id;
  s.access_token = random_token("at-");
  s.refresh_token = random_token("rt-");
  std::lock_guard lock(mu_);
  secrets.push_back(s.access_token);
  secrets.push_back(s.refresh_token);
  session_list.push_back(s);
  return s.access_token;
}

// fn runs with mu_ locked, so it must not call a member that locks mu_ itself, such as requests().
// A user without a vault gets an empty FakeSync first.
void FakeAccount::with_sync(const std::string& user_id, const std::function<void(FakeSync&)>& fn) {
  std::lock_guard lock(mu_);
  fn(sync[user_id]);
}

FakeAccount::FakeAccount(Transport transport) : transport_(transport) {
  if (transport_ == Transport::Https) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tessivar-fake-account-XXXXXX";
    if (::mkdtemp(tmpl)) {
      dir_ = tmpl;
      ca_file_ = dir_ / "cert.pem";
      key_file_ = dir_ / "key.pem";
      if (make_test_certificate(ca_file_, key_file_)) {
        server_ = std::make_unique<httplib::SSLServer>(ca_file_.c_str(), key_file_.c_str());
      }
    }
    // Without a certificate the server is not valid and start() fails.
    if (!server_) server_ = std::make_unique<httplib::SSLServer>("", "");
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Stalled answers and kept-alive connections each hold a thread.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // An idle kept-alive connection gives its pool thread back after one second, which also keeps
  // stop() short.
  server_->set_keep_alive_timeout(1);
  // Answers go out as written: the headers and the body are two writes, and Nagle would hold the
  // body for the client's delayed acknowledgement (tens of milliseconds a request).
  server_->set_tcp_nodelay(true);
  add_user(FakeUser{"u-1", "ada@example.org", "Ada Lovelace", "ada", 10});
  login_user = "u-1";
  // Comes last because route() registers on server_, which has to exist by then.
  register_all_routes(*this);
}

FakeAccount::~FakeAccount() {
  // The server thread has to be joined before the members its handlers use are destroyed and the
  // certificate directory is removed.
  stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string FakeAccount::url() const {
  return std::string(transport_ == Transport::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Binding is separate from listening so that port_, and with it url(), is known before the thread
// starts.
bool FakeAccount::start() {
  if (!server_->is_valid()) return false;
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() that comes before the thread is listening is lost, and the join then waits forever.
  for (int i = 0; i < 30000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // After roughly 30 seconds without a running server this gives false. The thread is still
  // joinable then, and stop() deals with it.
  return server_->is_running();
}

void FakeAccount::stop() {
  {
    std::lock_guard lock(mu_);
    // The flags are set under the lock and announced before the join, because the server waits for
    // its pool threads, and those may be sleeping in pause() or in a held answer.
    stopping_ = true;
    released_ = true;
  }
  cv_.notify_all();
  // Makes a second call harmless, such as the destructor's after a test has already stopped the
  // fake.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void FakeAccount::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // The predicate ignores the other wake-ups on cv_, such as a newly logged request, so the pause
  // lasts its full time unless the fake stops.
  cv_.wait_for(lock, d, [this] { return stopping_; });
}

void FakeAccount::add_user(FakeUser u) {
  std::lock_guard lock(mu_);
  const std::string id = u.id;
  users[id] = std::move(u);
}
void FakeAccount::set_login_user(const std::string& id) {
  std::lock_guard lock(mu_);
  login_user = id;
}
void FakeAccount::set_login_mode(LoginMode m) {
  std::lock_guard lock(mu_);
  login_mode = m;
}
void FakeAccount::set_token_shape(TokenShape s) {
  std::lock_guard lock(mu_);
  token_shape = s;
}
void FakeAccount::set_access_lifetime(std::optional<std::chrono::milliseconds> d) {
  std::lock_guard lock(mu_);
  access_lifetime = d;
}
void FakeAccount::add_fault(const std::string& method, const std::string& path, Fault f) {
  std::lock_guard lock(mu_);
  faults_.emplace_back(method, path, std::move(f));
}
void FakeAccount::clear_faults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}
void FakeAccount::expire_access_tokens() {
  std::lock_guard lock(mu_);
  // 1 is a moment long past, whereas 0 would mean that the token has no expiry.
  for (auto& s : session_list) s.access_expires_ms = 1;
}
void FakeAccount::end_web_sessions() {
  std::lock_guard lock(mu_);
  web_sessions.clear();
}
void FakeAccount::revoke_device(const std::string& user_id, const std::string& device_id) {
  std::lock_guard lock(mu_);
  auto& list = user_devices[user_id];
  auto it = std::find_if(list.begin(), list.end(), [&](const FakeDevice& d) { return d.id == device_id; });
  if (it == list.end()) {
    // A device not seen before is recorded as already revoked, so may_rebind() then treats its id
    // as one the user has had.
    list.push_back(FakeDevice{device_id, "", "", "", true, 0, now_ms()});
  } else if (!it->revoked) {
    // Revoking again keeps the time of the first revocation.
    it->revoked = true;
    it->revoked_ms = now_ms();
  }
}
void FakeAccount::set_device_limit(const std::string& user_id, std::size_t limit) {
  std::lock_guard lock(mu_);
  users[user_id].device_limit = limit;
}

std::vector<RecordedRequest> FakeAccount::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}
std::vector<RecordedRequest> FakeAccount::requests_to(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : log_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}
std::size_t FakeAccount::count(const std::string& method, const std::string& path) const {
  return requests_to(method, path).size();
}
bool FakeAccount::wait_count(const std::string& method, const std::string& path, std::size_t n,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The count is done in place because count() would lock mu_ a second time and deadlock. route()
  // notifies cv_ after each logged request, which makes this test run again.
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const RecordedRequest& r) {
             return r.method == method && r.path == path;
           })) >= n;
  });
}
std::vector<FakeSession> FakeAccount::sessions() const {
  std::lock_guard lock(mu_);
  return session_list;
}
std::vector<FakeDevice> FakeAccount::devices(const std::string& user_id) const {
  std::lock_guard lock(mu_);
  auto it = user_devices.find(user_id);
  return it == user_devices.end() ? std::vector<FakeDevice>{} : it->second;
}
std::optional<FakeUser> FakeAccount::user(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = users.find(id);
  if (it == users.end()) return std::nullopt;
  return it->second;
}
std::vector<std::string> FakeAccount::issued_secrets() const {
  std::lock_guard lock(mu_);
  return secrets;
}

void FakeAccount::error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  // The nested lists become objects, for example
  // {"error":{"code":"DEVICE_MISMATCH","message":"..."}}.
  FakeJson j{{"error", {{"code", code}, {"message", message}}}};
  res.set_content(j.dump(), "application/json");
}

std::string FakeAccount::random_token(const std::string& prefix, std::size_t n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = prefix;
  // The alphabet has 26 + 26 + 10 + 2 = 64 characters, so the index 0 to 63 stays clear of the
  // literal's closing zero byte. Its length and the 64 must change together.
  for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[randombytes_uniform(64)]);
  return out;
}

std::int64_t FakeAccount::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Splits the time into whole seconds for the UTC calendar and a three-digit rest: 1500 gives
// 1970-01-01T00:00:01.500Z.
std::string FakeAccount::rfc3339(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Reads token_shape without locking, so the caller should hold mu().
FakeJson FakeAccount::token_pair_json(const FakeSession& s) const {
  FakeJson pair = FakeJson::object();
  pair["accessToken"] = s.access_token;
  pair["refreshToken"] = s.refresh_token;
  // An expiry of 0 is sent as null, meaning none is given.
  pair["accessExpiresAt"] = s.access_expires_ms ? FakeJson(rfc3339(s.access_expires_ms)) : FakeJson(nullptr);
  pair["sessionId"] = s.id;
  if (token_shape == TokenShape::Wrapped) return FakeJson{{"tokenPair", pair}};
  return pair;
}

// Returns a copy of the session, so a change to it has to be made in session_list by id, as
// rebind() does. Call it without mu_ held.
std::optional<FakeSession> FakeAccount::authorize_token(const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  std::lock_guard lock(mu_);
  // rfind from position 0 tests for a prefix, so the scheme must be written exactly "Bearer " with
  // its one space.
  if (auth.rfind(prefix, 0) == 0) {
    const std::string token = auth.substr(prefix.size());
    for (const auto& s : session_list) {
      if (s.access_token == token && !s.ended && (s.access_expires_ms == 0 || s.access_expires_ms > now_ms())) return s;
    }
  }
  error(res, 401, "UNAUTHORIZED", "the access token is missing, expired or revoked");
  return std::nullopt;
}

std::optional<FakeSession> FakeAccount::authorize(const httplib::Request& req, httplib::Response& res) {
  auto s = authorize_token(req, res);
  // A token works only for the device it was issued to: a copy taken to another computer is
  // refused, whatever that computer calls itself.
  if (s && req.get_header_value("X-OVD-Device-ID") != s->device_id) {
    device_mismatch(res);
    return std::nullopt;
  }
  return s;
}

bool FakeAccount::may_rebind(const FakeSession& s, const std::string& device) const {
  if (device.empty()) return false;
  const auto found = user_devices.find(s.user_id);
  if (found == user_devices.end()) return false;
  bool bound_revoked = false;
  for (const auto& d : found->second) {
    // One match anywhere in the list refuses, even after the bound device was found revoked. With
    // d1 revoked and a session bound to d1, going to an unlisted d2 is allowed, but going to a
    // listed d3 or back to d1 is not.
    if (d.id == device) return false;
    if (d.id == s.device_id && d.revoked) bound_revoked = true;
  }
  return bound_revoked;
}

void FakeAccount::rebind(const std::string& session_id, const std::string& device) {
  for (auto& s : session_list) {
    if (s.id == session_id) s.device_id = device;
  }
}

void FakeAccount::device_mismatch(httplib::Response& res) {
  error(res, 403, "DEVICE_MISMATCH", "this session belongs to another device");
}

// True means that res is already filled and the route must not run. False lets it run, with drop
// or hold telling route() what to do with the answer afterwards.
bool FakeAccount::apply_fault(const std::string& method, const std::string& path, httplib::Response& res, bool& drop,
                              bool& hold) {
  std::optional<Fault> f;
  {
    std::lock_guard lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      auto& [m, p, fault] = *it;
      const bool prefix = !p.empty() && p.back() == '*' && path.rfind(p.substr(0, p.size() - 1), 0) == 0;
      if (m != method || (p != path && !prefix)) continue;
      // Copied before the entry may be erased, and so that the lock can be let go: pause() takes
      // mu_ itself. The first match in the order of adding wins, and later ones wait their turn.
      f = fault;
      // A count above 0 runs down and the entry goes when it reaches 0; a fault added with -1
      // stays until clear_faults().
      if (fault.times > 0 && --fault.times == 0) faults_.erase(it);
      break;
    }
  }
  if (!f) return false;
  switch (f->kind) {
    case Fault::Kind::Stall:
      pause(f->ms);
      return false;  // then the route answers
    case Fault::Kind::Status:
      res.status = f->status;
      if (!f->body.empty()) res.set_content(f->body, f->content_type);
      return true;
    case Fault::Kind::Redirect:
      res.set_redirect(f->location, f->status);
      return true;
    case Fault::Kind::DeclaredOversize: {
      res.status = 200;
      res.set_content_provider(f->size, "application/json", [this](size_t offset, size_t, httplib::DataSink& sink) {
        // Five bytes of unfinished JSON go out on the first call, then false after the pause gives
        // the transfer up short of the declared size.
        if (offset == 0) sink.write("{\"a\":", 5);
        pause(std::chrono::seconds(30));
        return false;
      });
      return true;
    }
    case Fault::Kind::Body: {
      res.status = 200;
      const std::size_t size = f->size;
      if (!f->chunked) {
        res.set_content(std::string(size, 'x'), "application/octet-stream");
      } else {
        // Shared through a pointer because the provider is called once per piece and may be
        // copied, and the progress has to survive both.
        auto sent = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider("application/octet-stream", [size, sent](size_t, httplib::DataSink& sink) {
          // Pieces of at most 65536 bytes: a size of 150000 goes out as 65536, 65536 and 18928. A
          // size of 0 writes nothing and finishes on the first call.
          const std::size_t n = std::min<std::size_t>(65536, size - *sent);
          if (n > 0) {
            const std::string piece(n, 'x');
            sink.write(piece.data(), piece.size());
            *sent += n;
          }
          if (*sent >= size) sink.done();
          return true;
        });
      }
      return true;
    }
    case Fault::Kind::Drop:
    case Fault::Kind::Hold:
      // Hold sets drop as well, so route() has to test hold first.
      drop = true;
      hold = f->kind == Fault::Kind::Hold;
      return false;
    case Fault::Kind::StallThenStatus: {
      res.status = f->status;
      res.set_content_provider(1 << 20, "application/json", [this](size_t, size_t, httplib::DataSink&) {
        pause(std::chrono::seconds(30));
        return false;
      });
      return true;
    }
  }
  return false;
}

void FakeAccount::route(const std::string& method, const std::string& pattern, Handler h) {
  // method and h are captured by value because the server keeps this handler long after route()
  // has returned.
  auto wrapped = [this, method, h](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) {
      // The HTTP library adds these entries itself; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    {
      std::lock_guard lock(mu_);
      // Logged before the faults are looked at, so a request that a fault answers is still
      // counted.
      log_.push_back(std::move(r));
    }
    cv_.notify_all();
    bool drop = false, hold = false;
    if (apply_fault(method, req.path, res, drop, hold)) return;
    // Runs without mu_ held, since handlers lock it themselves, for instance through authorize().
    h(req, res);
    if (hold) {
      std::unique_lock lock(mu_);
      // Read under the same lock that raises held_, so a test that calls release_held() after
      // wait_held() returns cannot slip in before this value is taken.
      const std::uint64_t gen = held_release_;
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return held_release_ != gen || stopping_; });
      return;  // the route's own answer, late
    }
    if (drop) {
      // The route's effect stands; the answer never arrives.
      res.status = 200;
      res.body.clear();
      // The provider fails at once after 1 MiB was declared, so the client never gets a complete
      // answer.
      res.set_content_provider(1 << 20, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
    }
  };
  // A method other than these four registers nothing and gives no error.
  if (method == "GET") server_->Get(pattern, wrapped);
  else if (method == "POST") server_->Post(pattern, wrapped);
  else if (method == "PUT") server_->Put(pattern, wrapped);
  else if (method == "DELETE") server_->Delete(pattern, wrapped);
}

}  // namespace tvpeers
