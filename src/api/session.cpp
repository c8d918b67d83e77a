/*
 * Keeps a signed-in session usable by handing out the access token from memory and trading the
 * refresh token for a new pair when that one is missing, near expiry or rejected. An authorized
 * request asks for a token, sends, and on a 401 goes through the refresh and sends once more.
 * Refreshes queue on refresh_lock and look at the cache again once they hold it, so waiting
 * callers share one result. Token fields are guarded by token_mu and the account record by
 * account_mu; keychain and file work runs on the blocking pool.
 */
#include "api/session.hpp"

#include "api/errors.hpp"
#include "api/keychain.hpp"
#include "app/clock.hpp"
#include "app/runtime.hpp"

namespace tv {
namespace {

// A token expiring at 1,000,000 ms is served up to 969,999 and counts as expired from 970,000 on.
constexpr std::int64_t kExpiryMarginMs = 30000;

// One token pair object; none when it is not one.
std::optional<TokenPair> read_pair(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto access = j.find("accessToken");
  auto refresh = j.find("refreshToken");
  if (access == j.end() || !access->is_string() || refresh == j.end() || !refresh->is_string()) return std::nullopt;
  TokenPair p;
  // Returns whether the field is acceptable: absent or null leaves the output unset and passes,
  // while a value of another type rejects the whole pair.
  auto opt_text = [&](const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!opt_text("accessExpiresAt", p.access_expires_at) || !opt_text("sessionId", p.session_id)) return std::nullopt;
  p.access_token = SecretString(access->get_ref<const std::string&>());
  p.refresh_token = SecretString(refresh->get_ref<const std::string&>());
  return p;
}

}  // namespace

Result<TokenPair> api_read_token_pair(std::string_view body) {
  JsonRead doc = json_read(body);
  std::optional<TokenPair> pair;
  if (doc) {
    const Json& j = *doc.value;
    if (j.is_object()) {
      // The wrapped form is tried first. When it is missing or malformed, the top-level object
      // itself is read as a pair.
      if (auto it = j.find("tokenPair"); it != j.end()) pair = read_pair(*it);
    }
    if (!pair) pair = read_pair(j);
    // The tokens have been copied into the pair by now, so the plain strings in the parsed
    // document can be wiped.
    json_wipe_strings(*doc.value);
  }
  if (!pair) return AppError::other("unexpected token response from the server");
  // Refused before anything is saved, so an empty token cannot replace a working one.
  if (pair->access_token.empty() || pair->refresh_token.empty()) return AppError::other("the server returned an empty token");
  return std::move(*pair);
}

std::string api_refresh_account_name(const ApiClient& api) {
  const Url u = api.server_url();
  std::string name = "account-refresh:" + u.host;
  if (u.port) name += ":" + std::to_string(*u.port);
  return name;
}

asio::awaitable<SavedSession> api_save_session(ApiPtr api, TokenPair pair) {
  const std::string name = api_refresh_account_name(*api);
  // Shared, so that copies of the lambda refer to one secret, which is wiped as soon as the
  // keychain call returns.
  auto secret = std::make_shared<SecretString>(pair.refresh_token.copy());
  auto store = [name, secret]() -> Status {
    Status st = keychain_set(name, secret->view());
    secret->wipe();
    return st;
  };
  Status st = co_await run_blocking(store);
  const bool stored = st.ok();
  if (!stored) {
    // No older refresh token may stay behind under this name.
    auto drop = [name]() -> Status { return keychain_delete(name); };
    (void)co_await run_blocking(drop);
  }
  SavedSession out;
  out.stored = stored;
  // Copied before the pair's token is moved into the shared state below.
  out.access_token = pair.access_token.copy();
  std::optional<std::int64_t> expires;
  // Without an expiry time, the cached token is served until a caller reports it as rejected or
  // the session changes.
  if (pair.access_expires_at) expires = parse_rfc3339_ms(*pair.access_expires_at);
  {
    std::lock_guard lock(api->token_mu);
    api->tokens.access_token = std::move(pair.access_token);
    api->tokens.access_expires_at = expires;
    api->tokens.refresh_token = std::move(pair.refresh_token);
  }
  co_return out;
}

std::optional<SecretString> api_cached_token(ApiClient& api, const std::optional<SecretString>& rejected) {
  std::lock_guard lock(api.token_mu);
  const auto& t = api.tokens;
  if (!t.access_token) return std::nullopt;
  // Comparing with the rejected token stops a caller from getting back the one the server has just
  // refused.
  if (rejected && rejected->equals(t.access_token->view())) return std::nullopt;
  if (t.access_expires_at && now_ms() >= *t.access_expires_at - kExpiryMarginMs) return std::nullopt;
  return t.access_token->copy();
}

namespace {

// The refresh proper; runs under refresh_lock.
asio::awaitable<Result<SecretString>> refresh_locked(ApiPtr api, std::optional<SecretString> rejected) {
  // The wait for the lock may have outlasted another refresh. A caller that had A rejected and now
  // finds B stored takes B and sends nothing.
  if (auto t = api_cached_token(*api, rejected)) co_return std::move(*t);
  std::optional<SecretString> token;
  {
    std::lock_guard lock(api->token_mu);
    // Copied out, because token_mu is a thread mutex and must not be held across a co_await.
    if (api->tokens.refresh_token) token = api->tokens.refresh_token->copy();
  }
  if (!token) {
    const std::string name = api_refresh_account_name(*api);
    auto read = [name]() -> Result<std::optional<SecretString>> { return keychain_get(name); };
    Result<std::optional<SecretString>> got = co_await run_blocking(read);
    // A keychain that fails to answer leaves the session as it is; only a definite "no entry"
    // clears it below.
    if (!got) co_return std::move(got).error();
    if (!got.value()) {
      (void)co_await api_clear_session(api);
      co_return AppError::text(ErrorCode::NotSignedIn);
    }
    token = std::move(*got.value());
  }
  Json request = Json::object();
  request["refreshToken"] = std::string(token->view());
  // The refresh token now sits in plain text in both the JSON object and this string. Each is
  // wiped once its content has moved on, leaving the request body as the copy to send.
  std::string text = json_compact(request);
  json_wipe_strings(request);
  std::optional<SecretString> body(SecretString{text});
  wipe_string(text);
  token.reset();

  auto abort = std::make_shared<AbortSignal>();
  {
    // Publishes the signal so that api_abort_refresh can reach this request. One slot is enough
    // because refresh_lock admits one refresh at a time.
    std::lock_guard lock(api->token_mu);
    api->refresh_abort = abort;
  }
  Result<ApiResponse> answer =
      co_await api_send(api, "POST", "/api/auth/refresh", std::nullopt, std::move(body), true, kApiAnswerLimit, abort);
  {
    std::lock_guard lock(api->token_mu);
    api->refresh_abort.reset();
  }
  // A request that got no answer says nothing about the session, so the tokens stay for a later
  // attempt.
  if (!answer) co_return std::move(answer).error();
  const std::uint16_t status = answer->status;
  if (status == 400 || status == 401 || status == 403) {
    // The service no longer accepts this session.
    (void)co_await api_clear_session(api);
    co_return AppError::text(ErrorCode::Unauthorized);
  }
  // Other failures, such as a 500, also keep the session and are only reported.
  if (status < 200 || status > 299) co_return api_error_from_response(*answer);
  TV_CO_TRY(TokenPair pair, api_read_token_pair(answer->text()));
  // A keychain that refuses the new refresh token does not fail the refresh: the session continues
  // from memory.
  SavedSession saved = co_await api_save_session(api, std::move(pair));
  co_return std::move(saved.access_token);
}

asio::awaitable<void> refresh_task(ApiPtr api, std::optional<SecretString> rejected,
                                   std::shared_ptr<Settle<Result<SecretString>>> out) {
  auto guard = co_await api->refresh_lock.lock();
  Result<SecretString> r = co_await refresh_locked(api, std::move(rejected));
  // Released before settling, so the lock has already moved on when the waiting caller resumes.
  guard.release();
  out->settle(std::move(r));
}

}  // namespace

asio::awaitable<Result<SecretString>> api_refresh(ApiPtr api, std::optional<SecretString> rejected, AbortPtr abort) {
  auto out = Settle<Result<SecretString>>::make();
  // A task of its own: a caller that stops waiting never cuts a refresh short, so a rotated
  // refresh token is always kept.
  spawn_detached(refresh_task(api, std::move(rejected), out));
  std::uint64_t hook = 0;
  // Whichever settles first, the refresh or the abort, decides the answer. If the signal has
  // already fired, the hook runs at once and the id is 0, so there is nothing to remove; the
  // refresh has been started even then.
  if (abort) hook = abort->on_abort([out] { out->settle(Result<SecretString>(AppError::cancelled())); });
  Result<SecretString> r = co_await out->wait();
  // Removes the hook from a signal that may outlive this call, since the hook keeps the result
  // object alive.
  if (abort && hook) abort->remove(hook);
  co_return r;
}

asio::awaitable<Result<SecretString>> api_access_token(ApiPtr api, AbortPtr abort) {
  if (auto t = api_cached_token(*api, std::nullopt)) co_return std::move(*t);
  // Without a signed-in user no refresh starts, so the keychain is not read either.
  if (!api_current_user(*api)) co_return AppError::text(ErrorCode::NotSignedIn);
  co_return co_await api_refresh(api, std::nullopt, std::move(abort));
}

void api_abort_refresh(ApiClient& api) {
  AbortPtr abort;
  {
    std::lock_guard lock(api.token_mu);
    abort = api.refresh_abort;
  }
  // Fired after token_mu is released, because abort() runs its hooks in this thread and they
  // should not run under that lock.
  if (abort) abort->abort();
}

asio::awaitable<Status> api_clear_session(ApiPtr api) {
  {
    // Memory is cleared before the slower keychain and file steps, so a request starting meanwhile
    // finds no cached token.
    std::lock_guard lock(api->token_mu);
    api->tokens.access_token.reset();
    api->tokens.refresh_token.reset();
    api->tokens.access_expires_at.reset();
    api->tokens.device_renewal_allowed = false;
  }
  api->account_generation.fetch_add(1);
  const std::string name = api_refresh_account_name(*api);
  auto drop = [name]() -> Status { return keychain_delete(name); };
  Status dropped = co_await run_blocking(drop);
  auto write = [api]() -> Status {
    // Held during the file write as well, so the record cannot change while it is being written.
    // Without an account path, only memory is cleared.
    std::lock_guard lock(api->account_mu);
    api->record.user.reset();
    api->record.session_id.reset();
    if (!api->account_path) return {};
    return account_file_write(*api->account_path, api->record);
  };
  Status written = co_await run_blocking(write);
  if (!written) {
    // A failed worker leaves the in-memory record as it was: clear it here.
    std::lock_guard lock(api->account_mu);
    api->record.user.reset();
    api->record.session_id.reset();
    co_return written;
  }
  // Reached only when the write succeeded. The file step runs even if the keychain removal failed,
  // and that failure is reported here.
  co_return dropped;
}

asio::awaitable<Result<ApiResponse>> api_authorized_request(ApiPtr api, std::string method, std::string path,
                                                            std::optional<Json> body, AbortPtr abort) {
  // Serialized once and kept, because a resend needs the same body after the first send has
  // consumed its copy.
  std::optional<SecretString> payload;
  if (body) {
    std::string text = json_compact(*body);
    payload.emplace(text);
    wipe_string(text);
  }
  TV_CO_TRY(SecretString token, co_await api_access_token(api, abort));
  // A copy, since the original is needed after a 401 to name the rejected token.
  std::optional<SecretString> bearer(token.copy());
  std::optional<SecretString> first_body;
  if (payload) first_body.emplace(payload->copy());
  TV_CO_TRY(ApiResponse first, co_await api_send(api, method, path, std::move(bearer), std::move(first_body), true,
                                                  kApiAnswerLimit, abort));
  // Other statuses, including a 403 or 500, are returned as a normal response for the caller to
  // judge.
  if (first.status != 401) co_return first;
  std::optional<SecretString> rejected(std::move(token));
  // If a parallel request has already replaced the rejected token, this returns the replacement
  // without another refresh.
  TV_CO_TRY(SecretString fresh, co_await api_refresh(api, std::move(rejected), abort));
  std::optional<SecretString> bearer2(std::move(fresh));
  TV_CO_TRY(ApiResponse second, co_await api_send(api, std::move(method), std::move(path), std::move(bearer2),
                                                   std::move(payload), true, kApiAnswerLimit, abort));
  if (second.status == 401) co_return AppError::text(ErrorCode::Unauthorized);
  co_return second;
}

}  // namespace tv
