#pragma once
// What the service panel may show and what it does with the pages it reaches: the navigation
// filter, outside links to the system browser at a limited rate, the page reports, the page to
// reopen, and the sign-in page that starts a web sign-in hand-off or reports a signed-out web
// session.

#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "app/web_window.hpp"
#include "platform/view_state.hpp"

namespace tv {

// Time limits of the panel. Tests shorten them; the program keeps the defaults.
struct ViewTimeouts {
  std::atomic<long long> handoff_request_ms{15000};
  std::atomic<long long> handoff_gap_ms{30000};     // least time between two automatic hand-offs
  std::atomic<long long> handoff_quiet_ms{10000};   // sign-in pages ignored after one starts
  std::atomic<long long> browser_window_ms{10000};  // the span of the browser-open limit
};
ViewTimeouts& view_timeouts();

inline constexpr std::size_t kBrowserOpensPerWindow = 3;

// The scheme of a URI text, lower-cased; none when it has none.
std::optional<std::string> uri_scheme(std::string_view uri);
// Same origin as the panel's base: http(s) URLs by scheme, host and port, blob: URLs by the URL
// they wrap; any other URI has an opaque origin, equal to none.
bool uri_same_origin(std::string_view uri, const Url& base);
bool is_http_scheme(std::string_view uri);
// A path (with query) that may be remembered or used as a start path.
bool view_path_allowed(std::string_view path);
// With the view lock held: the remembered page of this account generation, or "/dashboard".
std::string platform_view_start_path(const PlatformViewState& v, std::uint64_t account_key);
// The service's sign-in page: "/login" after nothing or one locale segment.
bool is_sign_in_path(std::string_view path);
// The text a page is reported with: the hand-off page without its query (the code in it).
std::string view_reported_url(const Url& url, const Url& base);

// The address of a page of the service: an absolute path (not "//"), at most 2048 characters,
// without control, white-space or backslash characters, that stays on the service's origin.
Result<std::string> service_page_url(std::string_view path, const Url& base);

// The navigation filter: whether the panel may load the URI; refused http(s) links go to the
// system browser.
bool platform_view_filter(PlatformViewState& v, const Url& base, const std::string& uri);
// Opens an http(s) link of at most 8192 bytes in the system browser, at most 3 in any 10 s.
void view_open_in_browser(PlatformViewState& v, const std::string& uri);

// Records a page the panel reached and acts on it.
void platform_view_check_navigation(const ViewPtr& v, const ApiPtr& api, std::uint64_t id, const std::string& uri,
                                    bool force);
// The five handlers of a panel's web view (and its window's destruction), bound to the state,
// the base URL and the panel's id.
WebWindowHandlers platform_view_handlers(const ViewPtr& v, const ApiPtr& api, const Url& base, std::uint64_t id);
// Reads the panel's address every poll period for as long as the panel lives.
asio::awaitable<void> platform_view_poll_url(ViewPtr v, ApiPtr api, std::uint64_t id);

}  // namespace tv
