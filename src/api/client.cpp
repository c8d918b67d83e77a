/*
 * Holds the account record behind a lock and runs the requests to the service. A request goes from
 * api_send through api_request_url, which ties the path to the current server, into the HTTP
 * client, and comes back either as an answer or as an error mapped by api_send_error. The getters
 * copy data out under the account lock, so callers never keep references into the record.
 */
#include "api/client.hpp"

#include "app/build_info.hpp"

namespace tv {

// A client that cannot be built does not throw: `http` stays null and the message is kept, which
// api_send checks before anything else.
ApiClient::ApiClient(AccountFile account, std::optional<std::filesystem::path> path, ApiClientOptions options)
    : account_path(std::move(path)), record(std::move(account)), user_agent_(tv::user_agent()) {
  auto c = ApiHttpClient::create(ApiHttpOptions{user_agent_, options.connect_timeout, options.request_timeout});
  if (c) {
    http = std::move(c).value();
  } else {
    ApiHttpFailure f;
    f.text = error_display(c.error());
    http_error = error_display(api_transport_error(f));
  }
}

// Takes account_mu itself, so it must not be called with that lock held. Only the copy is made
// under the lock; the check runs after its release.
Url ApiClient::server_url() const {
  std::optional<std::string> server;
  {
    std::lock_guard lock(account_mu);
    server = record.server;
  }
  if (server) {
    if (auto u = validate_server_url(*server)) return std::move(u).value();
  }
  // Dereferenced without a test: the built-in address has to parse.
  return *parse_http_url(kDefaultServerUrl);
}

AccountFile ApiClient::account() const {
  std::lock_guard lock(account_mu);
  return record;
}

ApiPtr api_client_new(AccountFile account, std::optional<std::filesystem::path> file, ApiClientOptions options) {
  return std::make_shared<ApiClient>(std::move(account), std::move(file), options);
}

std::string api_device_id(const ApiClient& api) {
  std::lock_guard lock(api.account_mu);
  return api.record.device_id;
}

std::optional<AccountUser> api_current_user(const ApiClient& api) {
  std::lock_guard lock(api.account_mu);
  return api.record.user;
}

Result<std::string> api_request_url(const ApiClient& api, std::string_view path) {
  auto invalid = [&] { return AppError::other("invalid API path " + std::string(path)); };
  // "//host/x" would name a host of its own, so a second slash is refused; "/" alone passes.
  if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/')) return invalid();
  // One copy serves both the resolving and the origin check, so a server change in between cannot
  // make them disagree.
  const Url base = api.server_url();
  auto url = resolve_path_reference(base, path);
  if (!url || !same_origin(*url, base)) return invalid();
  url->fragment.reset();  // never sent
  return url->serialize();
}

AppError api_transport_error(const ApiHttpFailure& f) {
  const bool unavailable = f.kind == ApiHttpFailure::Kind::Connect || f.kind == ApiHttpFailure::Kind::Timeout;
  return AppError::text(unavailable ? ErrorCode::ServiceUnavailable : ErrorCode::Network, f.text);
}

// The arguments are taken by value because the coroutine may be suspended in perform() after the
// caller's own values are gone; the shared pointer keeps the client alive meanwhile.
asio::awaitable<Result<ApiResponse>> api_send(ApiPtr api, std::string method, std::string path,
                                              std::optional<SecretString> bearer, std::optional<SecretString> body,
                                              bool device_header, std::uint64_t limit, AbortPtr abort) {
  if (!api->http) co_return AppError::text(ErrorCode::Network, api->http_error);
  TV_CO_TRY(std::string url, api_request_url(*api, path));
  ApiHttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers.push_back("Accept: application/json");
  if (device_header) req.headers.push_back("X-OVD-Device-ID: " + api_device_id(*api));
  req.bearer = std::move(bearer);
  if (body) req.trailing_headers.push_back("Content-Type: application/json");
  req.body = std::move(body);
  req.limit = limit;
  ApiHttpOutcome out = co_await api->http->perform(std::move(req), std::move(abort));
  // A 404 arrives here as an answer with its status, for the caller to judge; a 503 comes as a
  // failure instead.
  if (out.response) {
    ApiResponse r;
    r.status = out.response->status;
    // Swapped rather than copied, as the body may carry tokens.
    r.body.swap(out.response->body);
    co_return r;
  }
  co_return api_send_error(out.failure);
}

AppError api_send_error(const ApiHttpFailure& f) {
  switch (f.kind) {
    case ApiHttpFailure::Kind::ServerError:
      // A 503 gives the text "HTTP 503".
      return AppError::text(ErrorCode::ServiceUnavailable, "HTTP " + std::to_string(f.status));
    case ApiHttpFailure::Kind::TooLarge:
      return AppError::text(ErrorCode::Network, "the response is too large");
    case ApiHttpFailure::Kind::Aborted:
      // An abort has its own error, so callers can tell it from a network failure.
      return AppError::cancelled();
    default:
      return api_transport_error(f);
  }
}

}  // namespace tv
