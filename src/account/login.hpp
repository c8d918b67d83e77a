#pragma once
// Browser sign-in: the authorization-code flow with a PKCE proof (S256) through the system
// browser and the loopback listener, then the token exchange, the user, and the new session.

#include <atomic>
#include <string>

#include "account/state.hpp"
#include "api/client.hpp"
#include "app/channel.hpp"
#include "app/json.hpp"
#include "platform/view_state.hpp"

namespace tv {

// How long a sign-in waits for the browser, in the words of its time-out error.
inline constexpr int kBrowserWaitMinutes = 5;

// Time limits of the account commands. Tests shorten them; the program keeps the defaults.
struct AccountTimeouts {
  std::atomic<long long> browser_wait_ms{300000};
  std::atomic<long long> logout_ms{5000};
};
AccountTimeouts& account_timeouts();

// 32 random bytes as unpadded base64url (43 characters).
SecretString sign_in_random_token();
// The unpadded base64url SHA-256 of the verifier's characters.
std::string pkce_challenge(const SecretString& verifier);
// The authorize page with its query pairs in their fixed order.
std::string sign_in_authorize_url(const Url& server, const std::string& redirect_uri, const std::string& challenge,
                                  const SecretString& state, const std::string& device_name, const std::string& device_id);
// Opens the URL in the system browser, on the blocking pool.
asio::awaitable<Status> sign_in_open_browser(std::string url);
// The user of a /api/auth/me answer.
Result<AccountUser> account_user_read(ApiResponse answer);

asio::awaitable<Result<Json>> account_login(ApiPtr api, std::shared_ptr<AccountState> state, ViewPtr view,
                                            ChannelPtr on_event);

}  // namespace tv
