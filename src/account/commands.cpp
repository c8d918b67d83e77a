/*
 * Answers requests to read the account state, change the server, sign out, and cancel or reopen a
 * browser sign-in, and registers these next to the login command. The handlers share the client's
 * account record, guarded by `account_mu`, and the pending sign-in's URL, guarded by `url_mu`.
 * Changing the server and signing out both update the stored state first, then the platform view,
 * and take the returned snapshot last, so the caller sees the result of the change.
 */
#include "account/commands.hpp"

#include "account/login.hpp"
#include "account/snapshot.hpp"
#include "account/state.hpp"
#include "api/session.hpp"
#include "app/runtime.hpp"
#include "app/text.hpp"

namespace tv {
namespace {

Result<Json> cmd_account_state(ApiPtr api) { return account_snapshot_to_json(account_snapshot(*api)); }

asio::awaitable<Result<Json>> cmd_account_set_server(ApiPtr api, ViewPtr view, std::string url) {
  const std::string text = trim_unicode(url);
  std::optional<std::string> server;
  // Blank input is not an error: `server` stays empty and the stored one is removed. A rejected
  // URL returns here, before the record is touched.
  if (!text.empty()) {
    TV_CO_TRY(Url checked, validate_server_url(text));
    std::string origin = checked.serialize();
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    server = origin;
  }
  auto apply = [api, server]() -> Status {
    // Held from the signed-in check through the file write and any rollback, so no other holder of
    // this lock sees a server that was not saved.
    std::lock_guard lock(api->account_mu);
    if (api->record.user) return AppError::other("sign out before changing the server");
    const auto old_server = api->record.server;
    const auto old_version = api->record.version;
    api->record.server = server;
    api->record.version = 1;
    // Without an account file the change lives in memory only and still succeeds.
    if (!api->account_path) return {};
    Status written = account_file_write(*api->account_path, api->record);
    if (!written) {
      // What the file does not hold is not kept in memory either.
      api->record.server = old_server;
      api->record.version = old_version;
    }
    return written;
  };
  TV_CO_CHECK(co_await run_blocking(apply));
  platform_view_sync_account(view, *api);
  co_return account_snapshot_to_json(account_snapshot(*api));
}

// The service is asked first, while the session still exists; the local session is cleared
// whatever it answers.
asio::awaitable<Result<Json>> cmd_account_logout(ApiPtr api, ViewPtr view) {
  bool confirmed = false;
  if (api_current_user(*api)) {
    auto request = [api](AbortPtr abort) -> asio::awaitable<Result<ApiResponse>> {
      co_return co_await api_authorized_request(api, "POST", "/api/auth/logout", std::nullopt, std::move(abort));
    };
    auto answered = co_await within<Result<ApiResponse>>(
        std::chrono::milliseconds(account_timeouts().logout_ms.load()), std::move(request));
    if (!answered) {
      // Out of time: a session refresh still under way is not waited for either.
      api_abort_refresh(*api);
    } else if (*answered && (*answered)->status >= 200 && (*answered)->status <= 299) {
      // Only a 2xx status counts: 204 confirms, while 401, a transport error or a timeout does
      // not.
      confirmed = true;
    }
  }
  Status cleared;
  {
    // Keeps clearing the session from overlapping with other work done under the refresh lock.
    auto guard = co_await api->refresh_lock.lock();
    cleared = co_await api_clear_session(api);
  }
  // The service has ended the session: a keychain that would not let go of the refresh token
  // keeps only a token that no longer works.
  if (!cleared && cleared.error().code == ErrorCode::Keyring && confirmed) cleared = Status{};
  // Runs even if clearing failed; that error is returned only after the view is synced.
  sync_on_account_change();
  platform_view_sync_account(view, *api);
  if (!cleared) co_return std::move(cleared).error();
  co_return account_snapshot_to_json(account_snapshot(*api));
}

Result<Json> cmd_account_login_cancel(std::shared_ptr<AccountState> state) {
  account_login_cancel_pending(*state);
  return Json(nullptr);
}

asio::awaitable<Result<Json>> cmd_account_login_reopen(std::shared_ptr<AccountState> state) {
  std::optional<std::string> url;
  {
    // The URL is copied out so the mutex is not held across the `co_await` below.
    std::lock_guard lock(state->url_mu);
    url = state->browser_url;
  }
  if (!url) co_return AppError::other("no sign-in is in progress");
  TV_CO_CHECK(co_await sign_in_open_browser(*url));
  co_return Json(nullptr);
}

}  // namespace

// Descriptors after the handler follow its parameter order: client, view state, then `url` for
// `account_set_server`.
void register_account_commands(CommandTable& table) {
  table.add(sync_command("account_state", cmd_account_state, State<ApiClient>));
  table.add(async_command("account_login", account_login, State<ApiClient>, State<AccountState>,
                          State<PlatformViewState>, ChannelArg{"onEvent"}));
  table.add(sync_command("account_login_cancel", cmd_account_login_cancel, State<AccountState>));
  table.add(async_command("account_login_reopen", cmd_account_login_reopen, State<AccountState>));
  table.add(async_command("account_logout", cmd_account_logout, State<ApiClient>, State<PlatformViewState>));
  table.add(async_command("account_set_server", cmd_account_set_server, State<ApiClient>, State<PlatformViewState>,
                          Arg<std::string>{"url"}));
}

}  // namespace tv
