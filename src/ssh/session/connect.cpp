/*
 * Opens a TCP connection, gives its socket to libssh, checks the server's host key and then tries
 * the agent, key files, keyboard-interactive and password in that order, blocking the calling
 * thread throughout. The TCP connect has its own deadline; handshake and authentication share one
 * budget, which is written into the session's timeout before the libssh calls that wait on the
 * server and stands still while the user answers a prompt. The request, session and budget travel
 * together in one context. Once the session exists, a failure leaves through a single exit that
 * releases it, and success hands it to the caller.
 */
#include "ssh/session/connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/files.hpp"
#include "app/text.hpp"
#include "ssh/known_hosts/files.hpp"
#include "ssh/session/identity.hpp"
#include "ssh/state.hpp"

namespace tv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

SshTimeouts& ssh_timeouts() {
  static SshTimeouts t;
  return t;
}

namespace {

// Raised and lowered by ssh_connect_blocking alone, so it counts calls in progress, not open
// sessions.
std::atomic<int> g_connect_threads{0};

std::optional<std::string> b64_decode(const std::string& text) {
  // Base64 never decodes to more bytes than it has characters, so this buffer is large enough; it
  // is cut to the real length below.
  std::string bin(text.size(), '\0');
  size_t len = 0;
  // With no end pointer passed, libsodium fails unless the whole text is consumed, so trailing
  // characters make the result empty.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bin.resize(len);
  return bin;
}

// The first SSH string of a blob (its algorithm name).
std::optional<std::string> blob_first_string(const std::string& blob, std::size_t at = 0) {
  if (blob.size() < at + 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(blob.data()) + at;
  const std::uint32_t n = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  // Subtracting on the left keeps a huge length from wrapping a sum. The bytes 00 00 00 07
  // followed by "ssh-rsa" yield "ssh-rsa"; with only six bytes after the length the result is
  // none.
  if (blob.size() - at - 4 < n) return std::nullopt;
  return blob.substr(at + 4, n);
}

// The time budget of handshake and authentication; prompts push its end out by the time
// they took, so the user's thinking is not counted.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds total) : end_(Clock::now() + total) {}
  // libssh rounds its timeouts to whole milliseconds and may give up a little early.
  bool expired() const { return Clock::now() + std::chrono::milliseconds(20) >= end_; }
  // Sets the session's timeout to what is left; false when nothing is left.
  bool arm(ssh_session s) const {
    // libssh takes seconds and microseconds as two options: 2,500,000 µs left becomes 2 and
    // 500000.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - Clock::now()).count();
    if (left <= 0) return false;
    long sec = static_cast<long>(left / 1000000);
    long usec = static_cast<long>(left % 1000000);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &sec);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
    return true;
  }
  template <class F>
  auto paused(F f) {
    const auto t0 = Clock::now();
    auto r = f();
    // A prompt that took 40 s moves the end 40 s later, so the time left is the same as before it.
    end_ += Clock::now() - t0;
    return r;
  }

 private:
  Clock::time_point end_;
};

// Borrows the request and does not own the session, so both must outlive it; only the budget
// changes along the way.
struct Ctx {
  const ConnectRequest& req;
  ssh_session s;
  Budget budget;
  std::string target;
};

AppError timed_out(const Ctx& c) { return AppError::connect(c.target, "timed out"); }

AppError lib_error(const Ctx& c) {
  // The clock is asked first, so a call libssh gave up on for lack of time is reported as a
  // timeout and not with the library's own text.
  if (c.budget.expired()) return timed_out(c);
  return AppError::text(ErrorCode::Ssh, ssh_error_text(c.s));
}

// ---- TCP ----

Result<int> tcp_connect(const std::string& host, std::uint16_t port, const std::string& target) {
  // Set before the name is resolved, so resolving uses up part of it, and shared by all the
  // addresses tried: a slow first address leaves less for the second.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ssh_timeouts().tcp_connect_ms.load());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  int g = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (g != 0) {
    if (g == EAI_NONAME || g == EAI_NODATA) return AppError::connect(target, "could not resolve to any address");
    // EAI_SYSTEM means the cause is in errno; the other codes have their own text.
    return AppError::connect(target, g == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(g));
  }
  // Each failed address overwrites this, so the error reported is that of the last one tried.
  std::string last = "could not resolve to any address";
  int found = -1;
  for (addrinfo* ai = res; ai && found < 0; ai = ai->ai_next) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be held to
    // the deadline.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = os_error_text(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          ::close(fd);
          ::freeaddrinfo(res);
          return AppError::connect(target, "timed out");
        }
        pollfd p{fd, POLLOUT, 0};
        // Waits in slices of at most 100 ms; a slice that ends with nothing ready goes round again
        // and measures the time left anew.
        int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (pr < 0 && errno == EINTR) continue;
        if (pr > 0) break;
      }
      // Writable only means the attempt is over. SO_ERROR says how it ended, and copying it to
      // errno lets the code below treat it like a connect that failed at once.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc == 0) {
      found = fd;
    } else {
      last = os_error_text(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(res);
  if (found < 0) {
    if (Clock::now() >= deadline) return AppError::connect(target, "timed out");
    return AppError::connect(target, last);
  }
  // Back to blocking for libssh; Nagle off (a failure is harmless).
  ::fcntl(found, F_SETFL, ::fcntl(found, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(found, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The caller now owns the descriptor.
  return found;
}

// ---- host key ----

Status check_server_key(Ctx& c) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(c.s, &key) != SSH_OK) return lib_error(c);
  char* b64c = nullptr;
  const auto type = ssh_key_type(key);
  // The result is kept and tested only after the key and the exported text are freed, so the error
  // return leaks neither.
  int rc = ssh_pki_export_pubkey_base64(key, &b64c);
  ssh_key_free(key);
  const std::string b64 = b64c ? b64c : "";
  if (b64c) ssh_string_free_char(b64c);
  if (rc != SSH_OK) return lib_error(c);
  const std::string blob = ssh_base64_decode(b64).value_or(std::string{});
  // Comes before the lookup, so a certificate is neither shown to the user nor recorded.
  if (ssh_key_blob_is_certificate(blob)) return AppError::text(ErrorCode::NotSupported, "SSH host certificates");
  const std::string algorithm = ssh_key_blob_type(blob).value_or(ssh_key_type_to_char(type));
  const std::string fingerprint = ssh_key_fingerprint_text(blob);
  const auto& h = c.req.host;

  HostKeyVerdict found = known_hosts_check(c.req.own_known_hosts, c.req.user_known_hosts, h.hostname, h.port, blob);
  // Only Unknown gets past this switch to the prompt; a changed or revoked key is refused without
  // asking.
  switch (found.status) {
    case HostKeyStatus::Known:
      return {};
    case HostKeyStatus::Changed:
    case HostKeyStatus::Revoked:
      if (found.refusal) return *found.refusal;
      return AppError::text(ErrorCode::Ssh, "host key for " + h.hostname + " refused");
    case HostKeyStatus::Unknown:
      break;
  }
  Json ev = Json::object();
  ev["type"] = "hostKey";
  ev["host"] = h.hostname;
  ev["port"] = h.port;
  ev["algorithm"] = algorithm;
  ev["fingerprint"] = fingerprint;
  auto answer = c.budget.paused([&] { return prompt_ask(*c.req.prompts, c.req.channel, ev); });
  // No answer, an answer without `accept` and a plain no all end the connect as cancelled, and
  // nothing is written to known_hosts.
  if (!answer || !answer->accept.value_or(false)) {
    if (answer) answer->wipe();
    return AppError::cancelled();
  }
  // A failed save is not the connection's failure: the key is trusted this once.
  (void)known_hosts_append(c.req.own_known_hosts, h.hostname, h.port, blob);
  return {};
}

// ---- agent ----

bool read_full(int fd, void* buf, std::size_t n) {
  // A stream socket may hand over fewer bytes than asked, so this reads on until `n` are in. End
  // of stream counts as failure, even in the middle.
  auto* p = static_cast<char*>(buf);
  while (n) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
bool write_full(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process.
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
// A message is a four-byte big-endian length and then that many bytes; the result is the body
// without the length.
std::optional<std::string> read_agent_msg(int fd) {
  unsigned char len[4];
  if (!read_full(fd, len, 4)) return std::nullopt;
  const std::uint32_t n = (std::uint32_t(len[0]) << 24) | (std::uint32_t(len[1]) << 16) | (std::uint32_t(len[2]) << 8) | len[3];
  // Refusing zero means a returned body has a first byte, which the filter thread reads unchecked.
  // The upper limit, 262144 bytes and still accepted, is tested before memory is reserved.
  if (n == 0 || n > 256 * 1024) return std::nullopt;
  std::string body(n, '\0');
  if (!read_full(fd, body.data(), n)) return std::nullopt;
  return body;
}
// Big-endian: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
bool write_agent_msg(int fd, const std::string& body) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  return write_full(fd, out.data(), out.size());
}

constexpr unsigned char kAgentRequestIdentities = 11;
constexpr unsigned char kAgentIdentitiesAnswer = 12;

// Rewrites an identities answer: certificates out, and with an allowed list only its keys.
std::string filter_identities(const std::string& body, const std::optional<std::vector<std::string>>& allowed) {
  // The answer starts with a type byte and a four-byte count; anything shorter has no list and
  // passes unchanged.
  if (body.size() < 5) return body;
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const std::uint32_t n = (std::uint32_t(p[1]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 8) | p[4];
  std::size_t at = 5;
  std::string kept;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto blob = blob_first_string(body, at);
    // An entry that runs past the body empties the whole answer, so a count larger than the
    // entries present also gives an empty list, never a partial one.
    if (!blob) return std::string(1, static_cast<char>(kAgentIdentitiesAnswer)) + std::string(4, '\0');
    // An entry is a length, the blob, a length and the comment. From 5, a 51-byte blob ends at 60,
    // and a 4-byte comment puts the next entry at 68.
    const std::size_t blob_end = at + 4 + blob->size();
    auto comment = blob_first_string(body, blob_end);
    if (!comment) return std::string(1, static_cast<char>(kAgentIdentitiesAnswer)) + std::string(4, '\0');
    const std::size_t end = blob_end + 4 + comment->size();
    bool keep = !ssh_key_blob_is_certificate(*blob);
    // No list lets every plain key through, while an empty list lets none through.
    if (keep && allowed) {
      keep = false;
      for (const auto& a : *allowed) keep = keep || a == *blob;
    }
    if (keep) {
      kept += body.substr(at, end - at);
      ++count;
    }
    at = end;
  }
  std::string out(1, static_cast<char>(kAgentIdentitiesAnswer));
  // The count must be that of the entries kept, or the reader would look for entries that were
  // dropped.
  put_u32(out, count);
  return out + kept;
}

// A socket pair between libssh and the real agent that passes everything through except the
// identity list, which it filters. Lives only for the authentication.
class AgentFilter {
 public:
  // The libssh end, or -1 when there is no reachable agent.
  int start(const std::optional<std::vector<std::string>>& allowed) {
    const char* path = std::getenv("SSH_AUTH_SOCK");
    if (!path || !*path) return -1;
    agent_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since strcpy also writes the closing zero. On
    // this and the later early returns the destructor closes agent_.
    if (std::strlen(path) >= sizeof sa.sun_path) return -1;
    std::strcpy(sa.sun_path, path);
    if (agent_ < 0 || ::connect(agent_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    mine_ = pair[1];
    // Strictly one request, then one reply. The allowed list is captured by value because the
    // thread outlives this call; a failed read or write on either socket ends the loop.
    thread_ = std::thread([this, allowed] {
      for (;;) {
        auto req = read_agent_msg(mine_);
        if (!req || !write_agent_msg(agent_, *req)) break;
        auto rep = read_agent_msg(agent_);
        if (!rep) break;
        if (static_cast<unsigned char>((*req)[0]) == kAgentRequestIdentities &&
            static_cast<unsigned char>((*rep)[0]) == kAgentIdentitiesAnswer) {
          *rep = filter_identities(*rep, allowed);
          const auto* q = reinterpret_cast<const unsigned char*>(rep->data());
          // Judged on the filtered list, so keys that were held back do not count as offered.
          if (rep->size() >= 5 && (q[1] | q[2] | q[3] | q[4]) != 0) offered_ = true;
        }
        if (!write_agent_msg(mine_, *rep)) break;
      }
    });
    // The object keeps only the other end; this one passes to the caller and is not closed by the
    // destructor.
    return pair[0];
  }
  // True once the agent gave libssh at least one key to offer the server.
  bool offered() const { return offered_; }
  ~AgentFilter() {
    // Shutting the sockets down wakes a thread blocked in read. They are closed only after the
    // join, since a freed descriptor number could be reused while the thread still works with it.
    if (mine_ >= 0) ::shutdown(mine_, SHUT_RDWR);
    if (agent_ >= 0) ::shutdown(agent_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (mine_ >= 0) ::close(mine_);
    if (agent_ >= 0) ::close(agent_);
  }

 private:
  int agent_ = -1;
  int mine_ = -1;
  std::atomic<bool> offered_{false};
  std::thread thread_;
};

// ---- authentication ----

constexpr int kAllMethods = SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE | SSH_AUTH_METHOD_PASSWORD |
                            SSH_AUTH_METHOD_HOSTBASED | SSH_AUTH_METHOD_GSSAPI_MIC;

void update_methods(ssh_session s, int& methods) {
  const int m = ssh_userauth_list(s, nullptr);
  // An empty list says nothing new, so the last known methods stay.
  if (m) methods = m;
}

std::optional<PromptAnswer> ask(Ctx& c, Json ev) {
  return c.budget.paused([&] { return prompt_ask(*c.req.prompts, c.req.channel, std::move(ev)); });
}

// Not authenticated: false, with `unusable` naming the key files that could not be offered and why.
Result<bool> ssh_authenticate(Ctx& c, std::vector<std::string>& unusable) {
  const auto& h = c.req.host;
  const std::string& user = c.req.user;
  std::vector<fs::path> files;
  // Configured files replace the three defaults; they are not added to them.
  if (!h.identity_files.empty()) {
    for (const auto& f : h.identity_files) files.emplace_back(f);
  } else {
    files = {c.req.home / ".ssh/id_ed25519", c.req.home / ".ssh/id_ecdsa", c.req.home / ".ssh/id_rsa"};
  }
  std::optional<std::vector<std::string>> allowed;
  if (h.identities_only) {
    allowed.emplace();
    for (const auto& f : files) {
      // A file whose public half cannot be read adds nothing, so the agent's copy of that key is
      // held back as well.
      if (auto k = identity_public_key_read(f)) allowed->push_back(*k);
    }
  }
  // No list has come from the server yet, so every method counts as possible until a refusal
  // brings one.
  int methods = kAllMethods;
  // What the password prompt tells the user: whether the server refused keys before it, and
  // whether an answer of this connect was refused already (a keyboard-interactive round).
  bool keys_offered = false;
  bool answer_refused = false;

  // Agent.
  {
    // Scoped to this block, so the filter's thread is joined before the key files are tried.
    AgentFilter filter;
    const int fd = filter.start(allowed);
    if (fd >= 0) {
      ssh_set_agent_socket(c.s, fd);
      if (!c.budget.arm(c.s)) return timed_out(c);
      const int rc = ssh_userauth_agent(c.s, user.c_str());
      if (rc == SSH_AUTH_SUCCESS) return true;
      keys_offered = filter.offered();
      // An error with the connection still up does not end the attempt: the key files and prompts
      // below may still succeed.
      if (rc == SSH_AUTH_ERROR && !ssh_is_connected(c.s)) return lib_error(c);
      if (rc == SSH_AUTH_AGAIN) return timed_out(c);
      update_methods(c.s, methods);
    }
  }

  // Key files.
  if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
    for (const auto& f : files) {
      struct stat st {};
      // A missing file is passed over in silence, as the defaults often do not exist; only a file
      // that is there but cannot be used gets a reason.
      if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The first load goes without a passphrase, so the user is asked only when the file needs
      // one.
      IdentityLoad load = identity_load(f, nullptr);
      if (load.outcome == IdentityLoad::Outcome::Unusable) {
        unusable.push_back(path_text(f) + ": " + load.reason);
        continue;
      }
      ssh_key key = load.key;
      if (load.outcome == IdentityLoad::Outcome::NeedsPassphrase) {
        int attempt = 0;
        for (; attempt < 3 && !key; ++attempt) {
          Json ev = Json::object();
          ev["type"] = "passphrase";
          ev["keyPath"] = path_text(f);
          ev["retry"] = attempt > 0;
          auto a = ask(c, ev);
          // A dismissed or empty prompt gives up this file alone. `attempt` then stays below 3, so
          // no wrong-passphrase reason is recorded.
          if (!a || !a->values || a->values->empty()) {
            if (a) a->wipe();
            break;
          }
          load = identity_load(f, a->values->front().c_str());
          a->wipe();
          if (load.outcome == IdentityLoad::Outcome::Loaded) key = load.key;
        }
        // A correct third answer also leaves `attempt` at 3, so the key has to be tested too.
        if (!key && attempt == 3) unusable.push_back(path_text(f) + ": the passphrase was wrong 3 times");
        if (!key) continue;
      }
      if (!c.budget.arm(c.s)) {
        ssh_key_free(key);
        return timed_out(c);
      }
      const int rc = ssh_userauth_publickey(c.s, user.c_str(), key);
      // Freed before the result is looked at, so none of the exits below has to do it.
      ssh_key_free(key);
      if (rc == SSH_AUTH_SUCCESS) return true;
      keys_offered = true;
      if (rc == SSH_AUTH_ERROR) return lib_error(c);
      if (rc == SSH_AUTH_AGAIN) return timed_out(c);
      update_methods(c.s, methods);
      // The server may stop accepting keys after a refusal; the remaining files would then be
      // offered in vain.
      if (!(methods & SSH_AUTH_METHOD_PUBLICKEY)) break;
    }
  }

  // Keyboard-interactive.
  if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
    if (!c.budget.arm(c.s)) return timed_out(c);
    int rc = ssh_userauth_kbdint(c.s, user.c_str(), nullptr);
    bool answered = false;
    // SSH_AUTH_INFO means the server wants another round. A round may hold no prompts; it is
    // answered by the next call without bothering the user.
    while (rc == SSH_AUTH_INFO) {
      const int n = ssh_userauth_kbdint_getnprompts(c.s);
      if (n > 0) {
        Json ev = Json::object();
        ev["type"] = "keyboardInteractive";
        const char* name = ssh_userauth_kbdint_getname(c.s);
        const char* instr = ssh_userauth_kbdint_getinstruction(c.s);
        ev["name"] = name ? name : "";
        ev["instructions"] = instr ? instr : "";
        Json prompts = Json::array();
        for (int i = 0; i < n; ++i) {
          char echo = 0;
          const char* p = ssh_userauth_kbdint_getprompt(c.s, static_cast<unsigned>(i), &echo);
          prompts.push_back({{"prompt", p ? p : ""}, {"echo", echo != 0}});
        }
        ev["prompts"] = prompts;
        auto a = ask(c, ev);
        if (!a || !a->values) return AppError::cancelled();
        // Bounded by both counts: surplus answers are ignored, and prompts without an answer get
        // none set.
        for (int i = 0; i < n && i < static_cast<int>(a->values->size()); ++i)
          ssh_userauth_kbdint_setanswer(c.s, static_cast<unsigned>(i), (*a->values)[static_cast<std::size_t>(i)].c_str());
        a->wipe();
        answered = true;
      }
      if (!c.budget.arm(c.s)) return timed_out(c);
      rc = ssh_userauth_kbdint(c.s, user.c_str(), nullptr);
    }
    if (rc == SSH_AUTH_SUCCESS) return true;
    if (rc == SSH_AUTH_ERROR) return lib_error(c);
    if (rc == SSH_AUTH_AGAIN) return timed_out(c);
    // A denial counts as a refused answer only if the user typed something, so the first password
    // prompt does not claim a retry after a silent refusal.
    answer_refused = answered && rc == SSH_AUTH_DENIED;
    update_methods(c.s, methods);
  }

  // Password.
  if (methods & SSH_AUTH_METHOD_PASSWORD) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Json ev = Json::object();
      ev["type"] = "password";
      ev["user"] = user;
      ev["host"] = h.hostname;
      // True on the first round as well when a keyboard-interactive answer was just refused.
      ev["retry"] = attempt > 0 || answer_refused;
      ev["keysOffered"] = keys_offered;
      auto a = ask(c, ev);
      if (!a || !a->values || a->values->empty()) {
        if (a) a->wipe();
        // Dismissing this prompt cancels the whole connect, unlike the passphrase prompt, which
        // only skips a file.
        return AppError::cancelled();
      }
      if (!c.budget.arm(c.s)) return timed_out(c);
      const int rc = ssh_userauth_password(c.s, user.c_str(), a->values->front().c_str());
      a->wipe();
      if (rc == SSH_AUTH_SUCCESS) return true;
      if (rc == SSH_AUTH_ERROR) return lib_error(c);
      if (rc == SSH_AUTH_AGAIN) return timed_out(c);
      update_methods(c.s, methods);
      if (!(methods & SSH_AUTH_METHOD_PASSWORD)) break;
    }
  }
  // A plain refusal is not an error here, so the caller can add the reasons in `unusable` to its
  // message.
  return false;
}

}  // namespace

ConnectionSettings connection_settings(const SshHost& host) {
  ConnectionSettings s;
  // Unset and 0 both become 30, while 15 stays 15. The count below differs: only an unset value
  // becomes 3, and a 0 is kept.
  s.keepalive_interval_s =
      host.server_alive_interval && *host.server_alive_interval != 0 ? *host.server_alive_interval : 30;
  s.keepalive_count_max = host.server_alive_count_max.value_or(3);
  return s;
}

int ssh_connect_threads_alive() { return g_connect_threads.load(); }

Result<std::string> identity_public_key_read(const fs::path& identity) {
  fs::path pub = identity;
  // Appends to the full name without replacing an extension: "key.pem" is looked up as
  // "key.pem.pub".
  pub += ".pub";
  std::ifstream in(pub, std::ios::binary);
  if (!in) return AppError::io(pub, ENOENT);
  std::stringstream ss;
  ss << in.rdbuf();
  std::istringstream words(ss.str());
  std::vector<std::string> w;
  std::string x;
  while (w.size() < 2 && words >> x) w.push_back(x);
  if (w.empty()) return AppError::other("empty public key file");
  // The usual form is "type base64 comment", where the second word is the key; a file of one word
  // is taken as bare base64.
  auto blob = b64_decode(w.size() > 1 ? w[1] : w[0]);
  if (!blob || blob->empty()) return AppError::other("public key does not decode");
  return *blob;
}

Result<ssh_session> ssh_connect_blocking(const ConnectRequest& req) {
  // Counted before anything can return; the guard below takes it back on each exit.
  ++g_connect_threads;
  struct Leave {
    ~Leave() { --g_connect_threads; }
  } leave;
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
  const auto& h = req.host;
  const std::string target = h.hostname + ":" + std::to_string(h.port);

  auto fd = tcp_connect(h.hostname, h.port, target);
  if (!fd) return fd.error();

  ssh_session s = ssh_new();
  if (!s) {
    ::close(*fd);
    return AppError::text(ErrorCode::Ssh, "could not create an SSH session");
  }
  // The budget starts here, so time spent on the TCP connect is not charged to the handshake.
  Ctx c{req, s, Budget(std::chrono::milliseconds(ssh_timeouts().handshake_ms.load())), target};
  bool goodbye = false;
  // Captures `goodbye` by reference, so setting it later changes how the session is released.
  auto fail = [&](AppError e) -> Result<ssh_session> {
    ssh_session_release(s, goodbye);
    return e;
  };
  const int no = 0;
  // Keeps libssh from applying the ssh configuration files on its own; the values come from the
  // request.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, h.hostname.c_str());
  const unsigned int port = h.port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, req.user.c_str());
  // libssh talks over the socket connected above and does not dial the host itself.
  ssh_options_set(s, SSH_OPTIONS_FD, &*fd);
  // Fresh session keys are negotiated after 1 GiB of data or one hour.
  const std::uint64_t rekey_bytes = 1073741824ULL;
  const std::uint32_t rekey_seconds = 3600;
  ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
  ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
  // With both files empty, libssh has no host records of its own, and the decision rests with
  // check_server_key.
  const std::string null_file = "/dev/null";
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, null_file.c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, null_file.c_str());

  if (!c.budget.arm(s)) return fail(timed_out(c));
  if (ssh_connect(s) != SSH_OK) {
    if (c.budget.expired()) return fail(timed_out(c));
    return fail(AppError::connect(target, ssh_error_text(s)));
  }
  // Must stay ahead of authentication, so that no password or key is offered to a server whose
  // host key was not accepted.
  if (auto st = check_server_key(c); !st) return fail(std::move(st).error());

  ssh_event_json(*req.channel, Json{{"type", "stage"}, {"stage", "authenticating"}});
  std::vector<std::string> unusable;
  auto authed = ssh_authenticate(c, unusable);
  if (!authed) return fail(std::move(authed).error());
  if (!*authed) {
    goodbye = true;  // the server hears the disconnect before the answer
    AppError e = AppError::auth_failed(req.user, h.hostname);
    // Two reasons are joined as "a; b"; with none the field is left as it was.
    for (const auto& u : unusable) e.c += (e.c.empty() ? "" : "; ") + u;
    return fail(std::move(e));
  }
  // Clears the remainder of the budget that was last armed, which would otherwise still be set as
  // the timeout for later calls on this session.
  long zero = 0;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &zero);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &zero);
  return s;
}

}  // namespace tv
