#pragma once
// The `target` argument of every diagnostics command: its form check, host alias resolution
// through ~/.ssh/config, and the DNS lookup of its host.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/runs.hpp"
#include "diag/parse.hpp"

namespace tv {

struct DiagTarget {
  std::string target;
  std::string host;
  std::uint16_t port = 22;
  bool operator==(const DiagTarget&) const = default;
};

// The text in double quotes, with escapes for quotes, backslashes and control characters.
std::string quoted_text(std::string_view s);
Status diag_target_check(std::string_view text);
std::string strip_ip_brackets(std::string_view text);
// Blocking: reads the SSH configuration under `home`.
Result<DiagTarget> diag_target_resolve(std::string_view text, const std::filesystem::path& home);
asio::awaitable<Result<DiagTarget>> diag_target_prepare(std::string text);

using AddressList = std::vector<IpAddress>;
// The host's addresses; none when `cancel` fired first. Runs on the strand of `wake`.
asio::awaitable<std::optional<Result<AddressList>>> diag_dns_lookup(std::string host, Wakeup& wake,
                                                                     std::shared_ptr<CancelSignal> cancel);

// The resolver the lookup asks (the system's by default; tests stand in a slow one).
using DiagResolver = std::function<Result<AddressList>(const std::string& host)>;
void set_diag_resolver(DiagResolver r);
Result<AddressList> system_resolve(const std::string& host);

}  // namespace tv

namespace tv {
// The start of every run body: the host's first address, none when the run was cancelled
// first, or the lookup's error.
asio::awaitable<Result<std::optional<IpAddress>>> diag_run_guard(RunContext& cx, std::string host);
}  // namespace tv
