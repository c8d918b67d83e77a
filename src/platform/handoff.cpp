/*
 * Turns the desktop session into a web session in the panel by means of a short sign-in code.
 * web_handoff_request fetches and checks the code, and handoff_url builds the page address that
 * carries it. platform_view_handoff_task joins both for a panel already open, while the show
 * command uses them for a new window.
 */
#include "platform/handoff.hpp"

#include "api/errors.hpp"
#include "api/session.hpp"
#include "app/runtime.hpp"
#include "platform/policy.hpp"

namespace tv {

bool handoff_code_usable(std::string_view code) {
  if (code.size() < 16 || code.size() > 128) return false;
  for (char c : code) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

asio::awaitable<Result<std::string>> web_handoff_request(ApiPtr api) {
  auto request = [api](AbortPtr abort) -> asio::awaitable<Result<ApiResponse>> {
    co_return co_await api_authorized_request(api, "POST", "/api/auth/desktop/web-handoff", std::nullopt,
                                              std::move(abort));
  };
  // Two layers of failure: an empty outer value means the time ran out, a failed inner result
  // means the request itself failed.
  auto answered = co_await within<Result<ApiResponse>>(
      std::chrono::milliseconds(view_timeouts().handoff_request_ms.load()), std::move(request));
  if (!answered) co_return AppError::text(ErrorCode::Timeout, "Orvendale did not answer in time");
  if (!*answered) co_return std::move(*answered).error();
  TV_CO_TRY(ApiResponse ok, api_check_status(std::move(answered->value())));
  JsonRead doc = json_read(ok.text());
  if (!doc) co_return api_unexpected_response(ok.text(), doc);
  const Json& j = *doc.value;
  // Anything but an object with a string under "code" is answered as an unexpected response.
  auto it = j.is_object() ? j.find("code") : j.end();
  if (!j.is_object() || it == j.end() || !it->is_string()) co_return api_unexpected_response_data(ok.text());
  std::string code = it->get<std::string>();
  if (!handoff_code_usable(code)) co_return AppError::other("the server returned an unusable sign-in code");
  co_return code;
}

std::string handoff_url(const Url& base, std::string_view code, std::string_view start) {
  // The start path is checked again here, so whatever the caller passes, "next" stays within the
  // allowed areas.
  const std::string next = view_path_allowed(start) ? std::string(start) : std::string("/dashboard");
  return base.origin() + "/desktop/handoff?code=" + percent_encode_unreserved(code) +
         "&next=" + percent_encode_unreserved(next);
}

asio::awaitable<void> platform_view_handoff_task(ViewPtr v, ApiPtr api, Url base, std::string start, std::uint64_t id) {
  Result<std::string> code = co_await web_handoff_request(api);
  if (code) {
    // Looked up after the request, since the panel may have changed during the wait.
    auto panel = platform_view_webview(*v, id);
    if (!panel) co_return;  // closed or replaced meanwhile: the code is not used
    auto handle = panel->second;
    const std::string url = handoff_url(base, *code, start);
    auto load = [handle, url]() -> Status { return platform_view_navigate_to(handle, url); };
    (void)co_await run_blocking(load);
    co_return;
  }
  {
    std::lock_guard lock(v->view_mu);
    // Ends the quiet time early. While the deadline lies ahead, platform_view_check_navigation
    // ignores arrivals on the sign-in page.
    v->handoff_deadline.reset();
  }
  platform_view_emit(*v, view_event_signed_out());
}

}  // namespace tv
