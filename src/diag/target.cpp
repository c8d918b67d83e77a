#include "diag/target.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/text.hpp"
#include "ssh/config/config.hpp"

namespace tv {

std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  auto hex = [](std::uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
    return std::string(buf);
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == 0) out += "\\0";
    else if (c < 0x20 || c == 0x7F) out += hex(c);
    else if (c < 0x80) out.push_back(static_cast<char>(c));
    else {
      // Non-ASCII characters stay as written, except C1 controls.
      std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      if (i + len > s.size()) len = 1;
      if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
        out += hex(static_cast<unsigned char>(s[i + 1]));
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    ++i;
  }
  out += "\"";
  return out;
}

Status diag_target_check(std::string_view text) {
  bool ok = !text.empty() && text.size() <= 253 && text.front() != '-';
  for (char ch : text) {
    if (!ok) break;
    const auto c = static_cast<unsigned char>(ch);
    ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']' || c == '_';
  }
  // A name made of digits and dots only reads as an address to most resolvers ("127.1",
  // "010.0.0.1" mean other hosts than they seem to); only the strict dotted form passes.
  if (ok) {
    const auto inner = strip_ip_brackets(text);
    const bool numeric = inner.find_first_not_of("0123456789.") == std::string::npos;
    const bool hexish = inner.find(':') != std::string::npos;
    if ((numeric || hexish) && !parse_ip_strict(inner)) ok = false;
  }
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
    std::optional<Result<AddressList>> result;
  };
  auto shared = std::make_shared<Shared>();
  DiagResolver resolver;
  {
    std::lock_guard lock(resolver_mu());
    resolver = resolver_slot();
  }
  // The resolver cannot be interrupted: a lookup that loses the race runs on and its answer
  // is dropped.
  asio::post(runtime().blocking_pool(), [shared, host, resolver, poke = wake.poker()] {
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
  });
  const auto deadline = DiagClock::now() + diag_timings().dns_timeout;
  while (true) {
    if (cancel && cancel->fired()) co_return std::nullopt;
    {
      std::lock_guard lock(shared->mu);
      if (shared->result) co_return std::move(shared->result);
    }
    if (DiagClock::now() >= deadline) {
      co_return std::optional<Result<AddressList>>(AppError::resolve(host, "the DNS lookup timed out"));
    }
    co_await wake.wait_until(deadline);
  }
}

asio::awaitable<Result<std::optional<IpAddress>>> diag_run_guard(RunContext& cx, std::string host) {
  auto r = co_await diag_dns_lookup(std::move(host), *cx.wake, cx.handle.cancel);
  if (!r) co_return std::optional<IpAddress>();
  if (!*r) co_return std::move(*r).error();
  co_return std::optional<IpAddress>(r->value().front());
}

}  // namespace tv
