#include "diag/target.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/text.hpp"
#include "diag/lookups.hpp"
#include "ssh/config/config.hpp"

namespace tv {

namespace {

// What shows as itself in a message: not a control, format, private-use, unassigned or
// separator character other than the plain space. Format characters (U+200B, U+202E, U+FEFF)
// and line separators would hide or reorder what the user reads.
bool shows_as_itself(gunichar c) {
  if (c == ' ') return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  auto hex = [](std::uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
    return std::string(buf);
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const char* esc = c == '"'    ? "\\\""
                      : c == '\\' ? "\\\\"
                      : c == '\t'  ? "\\t"
                      : c == '\r'  ? "\\r"
                      : c == '\n'  ? "\\n"
                      : c == '\0'  ? "\\0"
                                   : nullptr;
    if (esc) {
      out += esc;
      ++i;
      continue;
    }
    const gunichar cp = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2)) {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 shows as U+FFFD
      ++i;
      continue;
    }
    const auto len = static_cast<std::size_t>(g_utf8_next_char(s.data() + i) - (s.data() + i));
    if (shows_as_itself(cp)) out.append(s.substr(i, len));
    else out += hex(cp);
    i += len;
  }
  out += "\"";
  return out;
}

namespace {

// A name that the C library reads as an IPv4 address although it is not written in the strict
// dotted form: "127.1", "010.0.0.1", "0x7f.1" and "0x7f000001" all name other hosts than they
// seem to. Names of digits and dots only count too, valid or not.
bool looks_like_loose_ipv4(std::string_view name) {
  const std::string text(name);
  in_addr a{};
  const bool numeric = text.find_first_not_of("0123456789.") == std::string::npos;
  return (numeric || ::inet_aton(text.c_str(), &a) != 0) && !parse_ip_strict(text);
}

}  // namespace

Status diag_target_check(std::string_view text) {
  bool ok = !text.empty() && text.size() <= 253 && text.front() != '-';
  for (char ch : text) {
    if (!ok) break;
    const auto c = static_cast<unsigned char>(ch);
    ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']' || c == '_';
  }
  // Only the strict dotted form passes as an IPv4 address. A text with ":" that is not an IPv6
  // address is a name (an alias such as "web:1"): no resolver reads it as an address.
  if (ok && looks_like_loose_ipv4(strip_ip_brackets(text))) ok = false;
  if (ok) return {};
  return AppError::invalid_name("diagnostics target: a host alias, host name or IP address, got " + quoted_text(text));
}

std::string strip_ip_brackets(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

Result<DiagTarget> diag_target_resolve(std::string_view text, const std::filesystem::path& home) {
  const auto config = ssh_config_load(ssh_config_path(home), home);
  const auto user = default_ssh_user();
  const std::string trimmed = trim_unicode(text);
  TV_CHECK(diag_target_check(trimmed));
  const std::string name = strip_ip_brackets(trimmed);
  const SshHost settings = ssh_host_resolve(config.blocks, name, home, user);
  const std::string host = strip_ip_brackets(trim_unicode(settings.hostname));
  if (host.empty() || !diag_target_check(host)) {
    return AppError::invalid_name("HostName of " + name + " in ~/.ssh/config: " + quoted_text(host));
  }
  return DiagTarget{name, host, settings.port};
}

asio::awaitable<Result<DiagTarget>> diag_target_prepare(std::string text) {
  TV_CO_CHECK(diag_target_check(trim_unicode(text)));
  TV_CO_TRY(auto home, home_dir());
  auto job = [text = std::move(text), home]() { return diag_target_resolve(text, home); };
  Result<DiagTarget> r = co_await run_blocking(job);
  co_return r;
}

// ---- DNS lookup ----

Result<AddressList> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    std::string detail = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return AppError::resolve(host, detail);
  }
  AddressList out;
  for (auto* p = res; p; p = p->ai_next) {
    std::optional<IpAddress> a;
    if (p->ai_family == AF_INET) {
      asio::ip::address_v4::bytes_type b{};
      std::memcpy(b.data(), &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
      a = IpAddress(asio::ip::address_v4(b));
    } else if (p->ai_family == AF_INET6) {
      asio::ip::address_v6::bytes_type b{};
      std::memcpy(b.data(), &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
      a = IpAddress(asio::ip::address_v6(b));
    }
    if (a && std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
  }
  ::freeaddrinfo(res);
  if (out.empty()) return AppError::resolve(host, "no addresses");
  return out;
}

namespace {
std::mutex& resolver_mu() {
  static std::mutex mu;
  return mu;
}
DiagResolver& resolver_slot() {
  static DiagResolver r = system_resolve;
  return r;
}
}  // namespace

void set_diag_resolver(DiagResolver r) {
  std::lock_guard lock(resolver_mu());
  resolver_slot() = r ? std::move(r) : DiagResolver(system_resolve);
}

asio::awaitable<std::optional<Result<AddressList>>> diag_dns_lookup(std::string host, Wakeup& wake,
                                                                     std::shared_ptr<CancelSignal> cancel) {
  if (auto a = parse_ip_strict(host)) co_return std::optional<Result<AddressList>>(AddressList{*a});
  struct Shared {
    std::mutex mu;
    std::optional<DiagClock::time_point> started;
    std::optional<Result<AddressList>> result;
  };
  auto shared = std::make_shared<Shared>();
  DiagResolver resolver;
  {
    std::lock_guard lock(resolver_mu());
    resolver = resolver_slot();
  }
  // The resolver cannot be interrupted: a lookup that loses the race runs on and its answer
  // is dropped; one that has not started yet when this wait ends is never made.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  struct GiveUp {
    std::shared_ptr<std::atomic<bool>> flag;
    ~GiveUp() { flag->store(true); }
  } give_up{abandoned};
  const LookupPost posted = diag_lookup_post([shared, host, resolver, poke = wake.poker()] {
    {
      std::lock_guard lock(shared->mu);
      shared->started = DiagClock::now();
    }
    poke();
    Result<AddressList> r = AppError::resolve(host, "no addresses");
    try {
      r = resolver(host);
    } catch (const std::exception& ex) {
      r = AppError::resolve(host, ex.what());
    }
    if (r) {
      AddressList unique;
      for (const auto& a : *r) {
        if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
      }
      if (unique.empty()) r = AppError::resolve(host, "no addresses");
      else r = std::move(unique);
    }
    {
      std::lock_guard lock(shared->mu);
      shared->result.emplace(std::move(r));
    }
    poke();
  }, abandoned);
  if (posted == LookupPost::TooManyWaiting) {
    co_return std::optional<Result<AddressList>>(AppError::resolve(
        host, "too many DNS lookups are still waiting for an answer (at most " + std::to_string(kDiagLookupThreads) +
                  " at once); try again later"));
  }
  if (posted == LookupPost::TooManyStuck) {
    co_return std::optional<Result<AddressList>>(AppError::resolve(
        host, std::to_string(kDiagLookupThreadsMost) +
                  " DNS lookups have not come back from the system's resolver; try again later"));
  }
  // The time limit counts from the moment the resolver is asked, which follows the post at once.
  const auto limit = diag_timings().dns_timeout;
  std::optional<DiagClock::time_point> deadline;
  while (true) {
    if (cancel && cancel->fired()) co_return std::nullopt;
    {
      std::lock_guard lock(shared->mu);
      if (shared->result) co_return std::move(shared->result);
      if (!deadline && shared->started) deadline = *shared->started + limit;
    }
    if (deadline && DiagClock::now() >= deadline) {
      co_return std::optional<Result<AddressList>>(AppError::resolve(host, "the DNS lookup timed out"));
    }
    co_await wake.wait_until(deadline.value_or(DiagClock::now() + limit));
  }
}

asio::awaitable<Result<std::optional<IpAddress>>> diag_run_guard(RunContext& cx, std::string host) {
  auto r = co_await diag_dns_lookup(std::move(host), *cx.wake, cx.handle.cancel);
  if (!r) co_return std::optional<IpAddress>();
  if (!*r) co_return std::move(*r).error();
  co_return std::optional<IpAddress>(r->value().front());
}

}  // namespace tv
