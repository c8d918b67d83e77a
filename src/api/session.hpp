#pragma once
// The signed-in session: the token answers of the service, the access token in memory, the
// refresh token in memory and in the OS keychain, one refresh at a time, and the authorized
// request that refreshes once on a 401.

#include <optional>
#include <string>

#include "api/client.hpp"
#include "app/json.hpp"

namespace tv {

struct TokenPair {
  SecretString access_token;
  SecretString refresh_token;
  std::optional<std::string> access_expires_at;
  std::optional<std::string> session_id;
};

// Reads {"tokenPair": pair} or the bare pair.
Result<TokenPair> api_read_token_pair(std::string_view body);

struct SavedSession {
  SecretString access_token;  // a copy
  bool stored = false;  // whether the keychain took the refresh token
};
// Keeps the pair: the refresh token in the keychain (its entry removed when it refused), both
// tokens in memory. Never fails.
asio::awaitable<SavedSession> api_save_session(ApiPtr api, TokenPair pair);

// The keychain account of the refresh token: "account-refresh:{host}" or
// "account-refresh:{host}:{port}" when the service URL carries a port that is not the default.
std::string api_refresh_account_name(const ApiClient& api);

// The stored access token when it is still usable (not within 30 s of its expiry) and is not
// the rejected one.
std::optional<SecretString> api_cached_token(ApiClient& api, const std::optional<SecretString>& rejected);

// A usable access token, refreshing the session when needed. One refresh runs at a time;
// callers that find a token stored meanwhile (different from the one they had rejected) take
// it without a request of their own. The refresh itself runs to its end even when a caller's
// abort signal makes that caller stop waiting.
asio::awaitable<Result<SecretString>> api_refresh(ApiPtr api, std::optional<SecretString> rejected, AbortPtr abort = nullptr);
// The token to use now: the cached one, else a refresh while someone is signed in, else
// `notSignedIn`.
asio::awaitable<Result<SecretString>> api_access_token(ApiPtr api, AbortPtr abort = nullptr);
// Stops the refresh in flight, if any (a sign-out whose own request has run out of time).
void api_abort_refresh(ApiClient& api);

// Clears the session in memory, in the keychain and in account.json (user and session id).
// The in-memory session is gone in every case; the result reports the first failure.
asio::awaitable<Status> api_clear_session(ApiPtr api);

// The authorized request: the access token as bearer, the device header, the 256 MiB limit,
// and after a 401 one refresh and one resend; a second 401 is `unauthorized`.
asio::awaitable<Result<ApiResponse>> api_authorized_request(ApiPtr api, std::string method, std::string path,
                                                            std::optional<Json> body, AbortPtr abort = nullptr);

}  // namespace tv
