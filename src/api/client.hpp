#pragma once
// The account-service client: the in-memory copy of account.json, the session tokens, the
// locks that order session changes, and the one request pipeline every call to the service
// goes through.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "app/async.hpp"
#include "app/result.hpp"
#include "app/secret.hpp"
#include "app/url.hpp"

namespace tv {

// The service's built-in https origin.
inline constexpr const char* kDefaultServerUrl = "https://orvendale.com";
// The largest answer the pipeline accepts (256 MiB).
inline constexpr std::uint64_t kApiAnswerLimit = 268435456;

struct AccountUser {
  std::string id, email, name, nickname;
  bool operator==(const AccountUser&) const = default;
};

struct AccountFile {
  std::uint32_t version = 0;
  std::optional<std::string> server;
  std::string device_id;
  std::optional<AccountUser> user;
  std::optional<std::string> session_id;
};

// Reads the text of account.json: every key (also inside `user`) may be missing and takes its
// empty value, unknown keys are skipped, a repeated key or a value of the wrong type makes the
// text invalid (the reader's description in the error, kind `other`).
Result<AccountFile> account_file_parse(std::string_view text);
// Writes account.json pretty-printed with the keys in their fixed order, atomically and
// private (the folder is created private when missing).
Status account_file_write(const std::filesystem::path& path, const AccountFile& file);

// Checks a server address and gives its normalised origin: https, or http on
// localhost/127.0.0.1; no user, query, fragment or path; at most 2048 bytes after trimming.
Result<Url> validate_server_url(std::string_view url);

// An answer of the service: every status but 5xx comes back this way.
struct ApiResponse {
  std::uint16_t status = 0;
  SecretBuffer body;  // answers may carry tokens: the buffer is zeroed when released
  std::string_view text() const { return {body.data(), body.size()}; }
};

struct SessionTokens {
  std::optional<SecretString> access_token;
  std::optional<std::int64_t> access_expires_at;  // epoch ms; absent when unknown
  std::optional<SecretString> refresh_token;
  // Set by a sign-in: one registration answered "revoked" may then replace the device id.
  bool device_renewal_allowed = false;
};

struct ApiClientOptions {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
};

class ApiClient {
 public:
  ApiClient(AccountFile account, std::optional<std::filesystem::path> account_path, ApiClientOptions options = {});
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // The stored server when it passes the check, otherwise the built-in origin.
  Url server_url() const;
  // A copy of the account record.
  AccountFile account() const;
  // Where the record is saved; none when this run never saves it.
  std::optional<std::filesystem::path> file() const { return account_path; }
  std::string user_agent() const { return user_agent_; }

  // The HTTP client, or (when it could not be built) the message of that failure.
  std::shared_ptr<ApiHttpClient> http;
  std::string http_error;
  const std::optional<std::filesystem::path> account_path;

  // The account record. Writers that change it keep the lock across the write of the file.
  mutable std::mutex account_mu;
  AccountFile record;

  mutable std::mutex token_mu;
  SessionTokens tokens;
  // The abort signal of the session refresh in flight, under token_mu.
  AbortPtr refresh_abort;

  // Order where several are held: register_lock, refresh_lock, then token_mu or account_mu.
  AsyncMutex refresh_lock;
  AsyncMutex register_lock;
  // Raised by every sign-in and every clearing of the session; never lowered.
  std::atomic<std::uint64_t> account_generation{0};

 private:
  std::string user_agent_;
};

using ApiPtr = std::shared_ptr<ApiClient>;

// Builds the client from the record and the path of account.json (none: it never saves the
// file). Never fails: an HTTP client that cannot be built leaves its message, and every
// request then fails with kind `network` carrying it.
ApiPtr api_client_new(AccountFile account, std::optional<std::filesystem::path> file, ApiClientOptions options = {});

// The account part of the setup step: reads account.json from the application data folder
// (when it resolved), repairs a missing or invalid device id and builds the client.
ApiPtr api_client_at_startup(const Result<std::filesystem::path>& data_dir, ApiClientOptions options = {});

inline Url api_server_url(const ApiClient& api) { return api.server_url(); }
// A copy of the device id.
std::string api_device_id(const ApiClient& api);
// A copy of the signed-in user; none when signed out.
std::optional<AccountUser> api_current_user(const ApiClient& api);

// The request URL of an API path: it must begin with "/" (not "//") and stay on the service's
// origin; kind `other`, "invalid API path {}" otherwise.
Result<std::string> api_request_url(const ApiClient& api, std::string_view path);

// One request to a path on the service. Transport failures and 5xx answers are errors; every
// other status is an answer. The abort signal, when it fires, ends the request at once.
asio::awaitable<Result<ApiResponse>> api_send(ApiPtr api, std::string method, std::string path,
                                              std::optional<SecretString> bearer, std::optional<SecretString> body,
                                              bool device_header, std::uint64_t limit, AbortPtr abort = nullptr);

// A failure of the HTTP client as the program's error: connect failures and time-outs are
// `serviceUnavailable`, everything else `network`.
AppError api_transport_error(const ApiHttpFailure& failure);
// The error api_send answers for a failed request: 5xx, an answer over its limit, an abandoned
// request, or a transport failure.
AppError api_send_error(const ApiHttpFailure& failure);

}  // namespace tv
