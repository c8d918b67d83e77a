#include "account/login.hpp"

#include <sodium.h>

#include "account/loopback.hpp"
#include "account/snapshot.hpp"
#include "api/devices.hpp"
#include "api/errors.hpp"
#include "api/session.hpp"
#include "app/build_info.hpp"
#include "app/links.hpp"
#include "app/runtime.hpp"

namespace tv {
namespace {

std::string base64url(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

void send_event(const ChannelPtr& ch, const char* type, const std::string* url = nullptr) {
  if (!ch) return;
  Json j{{"type", type}};
  if (url) j["url"] = *url;
  (void)ch->send(j);
}

asio::awaitable<void> sign_in_register_device_task(ApiPtr api) { (void)co_await api_register_device(api); }

// What a sign-in made and must undo on every path: the listener, the cancel handle and the
// pending authorize URL. The secrets are SecretString values and wipe themselves. The listener
// is shut before the answer; closing it here covers a sign-in that is abandoned.
struct SignInCleanup {
  std::shared_ptr<AccountState> state;
  std::shared_ptr<LoopbackListener> listener;
  ~SignInCleanup() {
    if (listener) listener->close();
    {
      std::lock_guard lock(state->cancel_mu);
      state->cancel.reset();
    }
    std::lock_guard lock(state->url_mu);
    state->pending_url.reset();
    state->browser_url.reset();
  }
};

// Steps 3 to 20 of a sign-in; the caller cleans up and finishes.
asio::awaitable<Status> sign_in_steps(ApiPtr api, std::shared_ptr<AccountState> state, ChannelPtr on_event,
                                      std::shared_ptr<SignInCleanup> cleanup) {
  auto cancel = std::make_shared<AbortSignal>();
  {
    std::lock_guard lock(state->cancel_mu);
    if (state->cancel) state->cancel->abort();  // a sender dropped ends its receiver's wait
    state->cancel = cancel;
  }
  SecretString verifier = sign_in_random_token();
  const std::string challenge = pkce_challenge(verifier);
  SecretString state_token = sign_in_random_token();

  TV_CO_TRY(auto listener, LoopbackListener::listen());
  cleanup->listener = listener;
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  const std::string url =
      sign_in_authorize_url(api_server_url(*api), redirect, challenge, state_token, device_name(), api_device_id(*api));
  // The browser is started with the listener's start address where it can be had: the command
  // line of the browser is open to every account on this machine, the authorize address
  // carries the state and challenge that another account could finish the sign-in with.
  const std::string opened = listener->start_url().value_or(url);
  {
    std::lock_guard lock(state->url_mu);
    state->pending_url = url;
    state->browser_url = opened;
  }
  TV_CO_CHECK(co_await sign_in_open_browser(opened));
  send_event(on_event, "browserOpened", &url);
  send_event(on_event, "waiting");

  // The first of: the cancel signal, the listener's outcome, the time limit.
  auto outcome = Settle<Result<SecretString>>::make();
  cancel->on_abort([outcome] { outcome->settle(Result<SecretString>(AppError::cancelled())); });
  listener->serve(std::move(state_token), url, [outcome](Result<SecretString> r) { outcome->settle(std::move(r)); });
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, std::chrono::milliseconds(account_timeouts().browser_wait_ms.load()));
  timer->async_wait([outcome](const std::error_code& ec) {
    if (ec) return;
    outcome->settle(Result<SecretString>(AppError::text(
        ErrorCode::Timeout, "no answer from the browser within " + std::to_string(kBrowserWaitMinutes) + " minutes")));
  });
  Result<SecretString> code = co_await outcome->wait();
  timer->cancel();
  co_await listener->shut();
  if (!code) co_return std::move(code).error();

  send_event(on_event, "exchanging");
  Json exchange = Json::object();
  exchange["code"] = std::string(code->view());
  exchange["codeVerifier"] = std::string(verifier.view());
  exchange["redirectUri"] = redirect;
  std::string text = json_compact(exchange);
  json_wipe_strings(exchange);
  std::optional<SecretString> body(SecretString{text});
  wipe_string(text);
  code->wipe();
  verifier.wipe();
  TV_CO_TRY(ApiResponse answer, co_await api_send(api, "POST", "/api/auth/desktop/token", std::nullopt, std::move(body),
                                                  true, kApiAnswerLimit));
  TV_CO_TRY(ApiResponse accepted, api_check_status(std::move(answer)));
  TV_CO_TRY(TokenPair pair, api_read_token_pair(accepted.text()));

  auto refresh = co_await api->refresh_lock.lock();
  std::optional<SecretString> bearer(pair.access_token.copy());
  TV_CO_TRY(ApiResponse me, co_await api_send(api, "GET", "/api/auth/me", std::move(bearer), std::nullopt, true,
                                              kApiAnswerLimit));
  TV_CO_TRY(AccountUser user, account_user_read(std::move(me)));
  if (user.id.empty()) co_return AppError::other("the server did not return the user");
  const std::optional<std::string> session_id = pair.session_id;
  SavedSession saved = co_await api_save_session(api, std::move(pair));
  {
    std::lock_guard lock(api->token_mu);
    api->tokens.device_renewal_allowed = true;
  }
  api->account_generation.fetch_add(1);
  const bool stored = saved.stored;
  auto write = [api, user, session_id, stored]() -> Status {
    std::lock_guard lock(api->account_mu);
    api->record.user = user;
    api->record.session_id = session_id;
    api->record.version = 1;
    if (!api->account_path) return {};
    AccountFile file = api->record;
    if (!stored) {
      // Without the refresh token in the keychain the session lasts for this run only.
      file.user.reset();
      file.session_id.reset();
    }
    return account_file_write(*api->account_path, file);
  };
  Status written = co_await run_blocking(write);
  if (!written) {
    // A session whose record could not be written is not kept either.
    (void)co_await api_clear_session(api);
    co_return written;
  }
  co_return Status{};
}

}  // namespace

AccountTimeouts& account_timeouts() {
  static AccountTimeouts t;
  return t;
}

void account_login_cancel_pending(AccountState& state) {
  AbortPtr handle;
  {
    std::lock_guard lock(state.cancel_mu);
    handle = std::move(state.cancel);
    state.cancel.reset();
  }
  if (handle) handle->abort();
}

SecretString sign_in_random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string text = base64url(bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  SecretString out(text);
  wipe_string(text);
  return out;
}

std::string pkce_challenge(const SecretString& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.view().data()), verifier.size());
  return base64url(digest, sizeof digest);
}

std::string sign_in_authorize_url(const Url& server, const std::string& redirect_uri, const std::string& challenge,
                                  const SecretString& state, const std::string& device_name, const std::string& device_id) {
  std::string url = server.origin() + "/desktop/authorize?";
  auto pair = [&url](const char* name, std::string_view value, bool first = false) {
    if (!first) url += "&";
    url += form_urlencode(name);
    url += "=";
    url += form_urlencode(value);
  };
  pair("redirect_uri", redirect_uri, true);
  pair("code_challenge", challenge);
  pair("code_challenge_method", "S256");
  pair("state", state.view());
  pair("device_name", device_name);
  pair("device_id", device_id);
  pair("platform", "linux");
  pair("app_version", kVersion);
  return url;
}

asio::awaitable<Status> sign_in_open_browser(std::string url) {
  auto job = [url]() -> Status { return open_in_browser(url); };
  co_return co_await run_blocking(job);
}

Result<AccountUser> account_user_read(ApiResponse answer) {
  TV_TRY(ApiResponse ok, api_check_status(std::move(answer)));
  JsonRead doc = json_read(ok.text());
  if (!doc) return api_unexpected_response(ok.text(), doc);
  const Json& j = *doc.value;
  if (!j.is_object()) return api_unexpected_response_data(ok.text());
  AccountUser u;
  std::pair<const char*, std::string*> fields[] = {{"id", &u.id}, {"email", &u.email}, {"name", &u.name}, {"nickname", &u.nickname}};
  for (auto& [key, out] : fields) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_string()) return api_unexpected_response_data(ok.text());
    *out = it->get<std::string>();
  }
  return u;
}

asio::awaitable<Result<Json>> account_login(ApiPtr api, std::shared_ptr<AccountState> state, ViewPtr view,
                                            ChannelPtr on_event) {
  account_login_cancel_pending(*state);
  auto login = co_await state->login_lock.lock();
  Status result;
  {
    auto cleanup = std::make_shared<SignInCleanup>();
    cleanup->state = state;
    result = co_await sign_in_steps(api, state, on_event, cleanup);
    // The port is closed before the answer, not merely asked to close: no connection is taken
    // once the caller has heard that the sign-in ended.
    if (cleanup->listener) co_await cleanup->listener->shut();
  }
  if (!result) co_return std::move(result).error();
  spawn_detached(sign_in_register_device_task(api));
  sync_on_account_change();
  platform_view_sync_account(view, *api);
  co_return account_snapshot_to_json(account_snapshot(*api));
}

}  // namespace tv
