/*
 * Builds a readable name for this computer and registers it with the service. The name is chosen
 * from the environment or a file, cleaned as decoded code points, and cached for the life of the
 * process; each registration request sends it. Registration runs under `register_lock`, and a
 * revoked answer may be followed by one new device id and one more request. The permission for
 * that is `device_renewal_allowed`, guarded by `token_mu`, while the account record is guarded by
 * `account_mu`.
 */
#include "api/devices.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "api/errors.hpp"
#include "api/session.hpp"
#include "app/build_info.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"

namespace tv {
namespace {

bool removed_char(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& [lo, hi] : kRanges) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

// Expects a code point that `utf8_next` has already decoded. Example: U+00E9 takes the two-byte
// branch, 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string trim_end_unicode(const std::string& s) {
  std::size_t i = 0, keep = 0;
  while (i < s.size()) {
    auto c = utf8_next(s, i);
    // `keep` is the offset just past the last character that is not a space, so inner spaces
    // survive: "a b  " keeps 3 bytes.
    if (!c || !is_unicode_space(*c)) keep = i;
  }
  return s.substr(0, keep);
}

}  // namespace

std::optional<std::string> device_name_clean(std::string_view text) {
  const std::string trimmed = trim_unicode(text);
  std::string kept;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    auto c = utf8_next(trimmed, i);
    if (!c || removed_char(*c)) continue;
    append_utf8(kept, *c);
  }
  // Removing characters can expose spaces that were shielded by them, so the text is trimmed again
  // before counting.
  const std::string again = trim_unicode(kept);
  std::string cut;
  std::size_t count = 0;
  i = 0;
  while (i < again.size() && count < 128) {
    auto c = utf8_next(again, i);
    if (!c) continue;
    append_utf8(cut, *c);
    ++count;
  }
  // The cut can land just after a space: 127 letters, a space and more letters are cut to 128
  // characters, then trimmed to 127.
  std::string out = trim_end_unicode(cut);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string device_name_from(const char* computername, const char* hostname, const std::optional<std::string>& etc) {
  std::optional<std::string> source;
  if (computername && is_valid_utf8(computername)) {
    source = computername;
  } else if (hostname && is_valid_utf8(hostname)) {
    source = hostname;
  } else if (etc && is_valid_utf8(*etc)) {
    source = etc;
  }
  // Only the chosen source is cleaned. If nothing of it remains, the fixed name is used and the
  // later sources are not tried.
  if (source) {
    if (auto name = device_name_clean(*source)) return *name;
  }
  return "Tessivar";
}

std::string device_name() {
  static const std::string name = [] {
    std::optional<std::string> etc;
    std::ifstream in("/etc/hostname", std::ios::binary);
    if (in) etc = std::string(std::istreambuf_iterator<char>(in), {});
    return device_name_from(std::getenv("COMPUTERNAME"), std::getenv("HOSTNAME"), etc);
  }();
  return name;
}

asio::awaitable<Status> api_post_device(ApiPtr api) {
  Json body = Json::object();
  body["name"] = device_name();
  body["platform"] = "linux";
  body["appVersion"] = kVersion;
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "POST", "/api/desktop/devices", std::move(body)));
  TV_CO_TRY(ApiResponse ok, api_check_status(std::move(answer)));
  (void)ok;
  co_return Status{};
}

asio::awaitable<Status> api_register_device(ApiPtr api) {
  auto guard = co_await api->register_lock.lock();
  Status first = co_await api_post_device(api);
  if (first) {
    std::lock_guard lock(api->token_mu);
    // A success uses up the renewal too, so a revocation seen later does not create a new id
    // without another grant.
    api->tokens.device_renewal_allowed = false;
    co_return first;
  }
  if (first.error().code != ErrorCode::Revoked) co_return first;
  bool renew = false;
  {
    // Reading and clearing under one lock lets a single caller take the renewal. The lock ends
    // before the next `co_await`.
    std::lock_guard lock(api->token_mu);
    renew = api->tokens.device_renewal_allowed;
    api->tokens.device_renewal_allowed = false;
  }
  if (!renew) co_return first;
  // Writes a file, so it runs through `run_blocking`; the captured `api` keeps the account alive
  // meanwhile. Without an account path the new id lives in memory only.
  auto renew_id = [api]() -> Status {
    std::lock_guard lock(api->account_mu);
    api->record.device_id = uuid_v4();
    api->record.version = 1;
    if (!api->account_path) return {};
    return account_file_write(*api->account_path, api->record);
  };
  Status written = co_await run_blocking(renew_id);
  // The second request is sent only once the new id has been stored.
  if (!written) co_return written;
  co_return co_await api_post_device(api);
}

}  // namespace tv
