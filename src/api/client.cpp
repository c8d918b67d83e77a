#include "api/client.hpp"

#include "app/text.hpp"

namespace tv {
namespace {

AppError server_error(const char* reason) { return AppError::invalid_name(std::string("server URL: ") + reason); }

}  // namespace

Status validate_server_url(std::string_view text) {
  if (utf8_length(text) > 2048) return server_error("too long");
  const auto colon = text.find(':');
  std::string scheme;
  if (colon != std::string_view::npos) {
    for (char c : text.substr(0, colon)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return server_error("not a valid URL");
  }
  auto url = parse_http_url(text);
  if (!url) {
    if (colon == std::string_view::npos || scheme.empty()) return server_error("not a valid URL");
    if (scheme != "http" && scheme != "https") return server_error("must start with https://");
    return server_error(text.size() > colon + 3 ? "not a valid URL" : "no host");
  }
  if (url->host.empty()) return server_error("no host");
  if (url->scheme == "http" && url->host != "localhost" && url->host != "127.0.0.1") {
    return server_error("plain http is only allowed for localhost; use https");
  }
  if (!url->username.empty() || !url->password.empty()) return server_error("must not contain a user name or password");
  if (url->query || url->fragment) return server_error("must not contain a query or fragment");
  if (url->path != "/") return server_error("must not contain a path");
  return {};
}

Url ApiClient::server_url() const {
  std::lock_guard lock(mu_);
  if (account_.server && validate_server_url(*account_.server)) {
    if (auto u = parse_http_url(*account_.server)) return *u;
  }
  return *parse_http_url(kDefaultServerUrl);
}

AccountFile ApiClient::account() const {
  std::lock_guard lock(mu_);
  return account_;
}

}  // namespace tv
