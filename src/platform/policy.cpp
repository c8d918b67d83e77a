/*
 * Decides what the platform window may load and reacts to where it goes. The handlers given to the
 * window filter navigations, send foreign links to the system browser and queue load and title
 * reports, while a poll task reads the address at intervals. Both paths meet in
 * platform_view_check_navigation, which records the page, tells subscribers and, on the sign-in
 * page, starts a hand-off or reports the sign-out. Every report carries the id of its window, so
 * that a replaced window cannot change the state. view_mu guards the page fields and is released
 * before events go out.
 */
#include "platform/policy.hpp"

#include "app/links.hpp"
#include "app/runtime.hpp"
#include "app/text.hpp"
#include "platform/handoff.hpp"

namespace tv {
namespace {

// Google's main web host: it serves the reCAPTCHA frames that the service's forms embed.
constexpr const char* kRecaptchaHost = "www.google.com";

// A raw space never stands in a page's own address (it is percent-encoded there), so one in a
// path is refused with the control characters.
bool forbidden_char(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\'; }

// No backslash, no space and no control character, and at most 2048 characters.
bool clean_path_text(std::string_view s) {
  if (!is_valid_utf8(s)) return false;
  std::size_t i = 0, count = 0;
  while (i < s.size()) {
    auto c = utf8_next(s, i);
    if (!c || forbidden_char(*c)) return false;
    ++count;
  }
  return count <= 2048;
}

// Matches whole path segments: "/dashboard" and "/dashboard/x" are under "/dashboard",
// "/dashboards" is not.
bool under_prefix(std::string_view p, std::string_view prefix) {
  return p == prefix || (p.size() > prefix.size() && p.substr(0, prefix.size()) == prefix && p[prefix.size()] == '/');
}
bool remembered_area(std::string_view p) { return under_prefix(p, "/dashboard") || under_prefix(p, "/admin"); }

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::chrono::milliseconds ms(const std::atomic<long long>& v) { return std::chrono::milliseconds(v.load()); }

}  // namespace

// One object for the whole process; the limits are read at each use, so a change takes effect from
// the next read.
ViewTimeouts& view_timeouts() {
  static ViewTimeouts t;
  return t;
}

std::optional<std::string> uri_scheme(std::string_view uri) {
  if (uri.empty() || !((uri[0] >= 'a' && uri[0] <= 'z') || (uri[0] >= 'A' && uri[0] <= 'Z'))) return std::nullopt;
  std::size_t i = 1;
  while (i < uri.size() && (ascii_alnum(uri[i]) || uri[i] == '+' || uri[i] == '-' || uri[i] == '.')) ++i;
  if (i >= uri.size() || uri[i] != ':') return std::nullopt;
  std::string s;
  for (std::size_t k = 0; k < i; ++k) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(uri[k]))));
  return s;
}

bool is_http_scheme(std::string_view uri) {
  auto s = uri_scheme(uri);
  return s && (*s == "http" || *s == "https");
}

bool uri_same_origin(std::string_view uri, const Url& base) {
  auto scheme = uri_scheme(uri);
  if (!scheme) return false;
  if (*scheme == "blob") return uri_same_origin(uri.substr(5), base);
  if (*scheme != "http" && *scheme != "https") return false;
  auto u = parse_http_url(uri);
  return u && same_origin(*u, base);
}

bool view_path_allowed(std::string_view path) {
  if (!clean_path_text(path)) return false;
  // The whole text was checked for bad characters, but only the part before "?" or "#" decides the
  // area: "/dashboard?x=/other" counts as "/dashboard".
  const std::string_view before = path.substr(0, path.find_first_of("?#"));
  return remembered_area(before);
}

// Reads the remembered page without locking, so callers hold view_mu. A page remembered for
// another account is ignored.
std::string platform_view_start_path(const PlatformViewState& v, std::uint64_t account_key) {
  if (v.remembered && v.remembered->account_key == account_key) return v.remembered->path;
  return "/dashboard";
}

// Accepts "/login", "/de/login", "/pt-BR/login" and "/zh-Hant/login/". "/DE/login" fails on the
// upper-case letters and "/app/login" on the third one, which is not "-".
bool is_sign_in_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  constexpr std::string_view kLogin = "/login";
  if (path.size() < kLogin.size() || path.substr(path.size() - kLogin.size()) != kLogin) return false;
  std::string_view locale = path.substr(0, path.size() - kLogin.size());
  if (locale.empty()) return true;
  // "/" and two lower-case letters, optionally "-" and 2 to 4 letters or digits.
  if (locale.size() < 3 || locale[0] != '/' || !ascii_lower(locale[1]) || !ascii_lower(locale[2])) return false;
  if (locale.size() == 3) return true;
  if (locale[3] != '-') return false;
  const std::string_view rest = locale.substr(4);
  if (rest.size() < 2 || rest.size() > 4) return false;
  for (char c : rest) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}

std::string view_reported_url(const Url& url, const Url& base) {
  // The query of this page holds the sign-in code, which must not reach subscribers.
  if (same_origin(url, base) && url.path == "/desktop/handoff") {
    Url bare = url;
    bare.query.reset();
    bare.fragment.reset();
    return bare.serialize();
  }
  return url.serialize();
}

// Opens an address in the system browser, limited to kBrowserOpensPerWindow opens within a sliding
// time span. Refused opens are not recorded, so they do not prolong the wait.
void view_open_in_browser(PlatformViewState& v, const std::string& uri) {
  if (!is_http_scheme(uri) || uri.size() > 8192) return;
  const auto now = std::chrono::steady_clock::now();
  const auto span = ms(view_timeouts().browser_window_ms);
  {
    std::lock_guard lock(v.open_mu);
    while (!v.opened.empty()) {
      const auto oldest = v.opened.front();
      // The time was taken before the lock, so another thread may have queued a later one; that
      // entry is kept.
      if (oldest <= now && now - oldest >= span) {
        v.opened.pop_front();
      } else {
        break;
      }
    }
    if (v.opened.size() >= kBrowserOpensPerWindow) return;  // dropped without a word
    v.opened.push_back(now);
  }
  auto open = v.open_browser ? v.open_browser : std::function<Status(const std::string&)>(open_in_browser);
  // The job holds copies only and does not depend on the state staying alive.
  asio::post(runtime().blocking_pool(), [open, uri] { (void)open(uri); });
}

// True lets the window load the address. Other http and https pages go to the browser instead, and
// schemes not handled here are refused.
bool platform_view_filter(PlatformViewState& v, const Url& base, const std::string& uri) {
  auto scheme = uri_scheme(uri);
  if (!scheme) return false;
  if (*scheme == "http" || *scheme == "https") {
    if (uri_same_origin(uri, base)) return true;
    if (*scheme == "https") {
      auto u = parse_http_url(uri);
      // The prefix test on the path, the exact host and the absent port keep the exception to
      // these frames; other pages of the host open in the browser.
      if (u && u->host == kRecaptchaHost && !u->port && u->path.rfind("/recaptcha/", 0) == 0) return true;
    }
    view_open_in_browser(v, uri);
    return false;
  }
  if (*scheme == "blob") return uri_same_origin(uri, base);
  if (*scheme == "about") {
    // Skips "about:", six characters; "about:blank#x" is reduced to "blank" and passes.
    std::string_view path = std::string_view(uri).substr(6);
    path = path.substr(0, path.find_first_of("?#"));
    return path == "blank" || path == "srcdoc";
  }
  return false;
}

// Handles one observed address of window `id`. Finished loads pass `force`, so landing on the
// sign-in page again is handled even at the same address; the poll does not, or it would repeat
// the sign-in handling every period.
void platform_view_check_navigation(const ViewPtr& v, const ApiPtr& api, std::uint64_t id, const std::string& uri,
                                    bool force) {
  if (!is_http_scheme(uri)) return;
  auto url = parse_http_url(uri);
  if (!url) return;
  const std::string text = url->serialize();
  Url base;
  std::uint64_t account_key = 0;
  bool changed = false;
  bool sign_in = false;
  std::string title;
  {
    std::lock_guard lock(v->view_mu);
    if (!v->current || v->current->id != id) return;
    base = v->current->base_url;
    account_key = v->current->account_key;
    changed = !v->page_url || v->page_url->serialize() != text;
    if (!changed && !force) return;
    if (same_origin(*url, base) && remembered_area(url->path)) {
      std::string candidate = url->path;
      if (url->query) candidate += "?" + *url->query;
      // The query is kept and the fragment is not. A text that fails the check leaves the earlier
      // remembered page in place.
      if (clean_path_text(candidate)) v->remembered = RememberedPage{account_key, candidate};
    }
    sign_in = same_origin(*url, base) && is_sign_in_path(url->path);
    // Reaching any other page ends the quiet time, so a later return to the sign-in page is
    // handled anew.
    if (!sign_in) v->handoff_deadline.reset();
    v->page_url = *url;
    title = v->title;
  }
  if (changed) platform_view_emit(*v, view_event_navigated(view_reported_url(*url, base), title));
  if (!sign_in) return;

  // Restore the web session by a hand-off, or report that it ended.
  enum class Next { Nothing, SignedOut, Handoff } next = Next::Nothing;
  std::string start;
  {
    std::lock_guard lock(v->view_mu);
    // The lock was released for the event above, so the view may have been closed or replaced
    // since.
    if (!v->current || v->current->id != id) return;
    const auto now = std::chrono::steady_clock::now();
    if (v->handoff_deadline && now < *v->handoff_deadline) return;  // a hand-off is under way
    const bool signed_in = api_current_user(*api).has_value();
    const bool same_account = v->current->account_key == api->account_generation.load();
    // A last hand-off that lies after `now` also counts as too soon. Together with the deadline,
    // the gap keeps a hand-off that leads back to the sign-in page from looping.
    const bool too_soon = v->last_handoff_at && (*v->last_handoff_at > now ||
                                                 now - *v->last_handoff_at < ms(view_timeouts().handoff_gap_ms));
    if (signed_in && same_account && !too_soon) {
      // Stamped under the same lock as the checks, so two reports arriving together cannot both
      // start a hand-off.
      v->last_handoff_at = now;
      v->handoff_deadline = now + ms(view_timeouts().handoff_quiet_ms);
      start = platform_view_start_path(*v, account_key);
      next = Next::Handoff;
    } else {
      next = Next::SignedOut;
    }
  }
  if (next == Next::SignedOut) platform_view_emit(*v, view_event_signed_out());
  if (next == Next::Handoff) spawn_detached(platform_view_handoff_task(v, api, base, start, id));
}

WebWindowHandlers platform_view_handlers(const ViewPtr& v, const ApiPtr& api, const Url& base, std::uint64_t id) {
  WebWindowHandlers h;
  // The state holds the window and the window's options hold these handlers; a strong pointer here
  // could keep the state alive through its own window.
  std::weak_ptr<PlatformViewState> weak = v;
  h.navigation = [weak, base](const std::string& uri) {
    auto view = weak.lock();
    return view && platform_view_filter(*view, base, uri);
  };
  h.new_window = [weak](const std::string& uri) {
    auto view = weak.lock();
    if (view && is_http_scheme(uri)) view_open_in_browser(*view, uri);
  };
  // A download is not taken by the window: its address goes to the browser, under the same limit.
  h.download = h.new_window;
  h.load = [weak, api, id](const std::string& uri, bool finished) {
    auto view = weak.lock();
    if (!view) return;
    // The coroutine takes everything as parameters, which live in its frame. Captures would belong
    // to the lambda object, which is gone once this handler returns.
    auto task = [](ViewPtr v, ApiPtr api, std::uint64_t id, std::string uri, bool finished) -> asio::awaitable<void> {
      {
        std::lock_guard lock(v->view_mu);
        // Compared with generation and not with the current view, because reports can arrive
        // before cmd_show has stored the new window.
        if (v->generation != id) co_return;
        v->loading = !finished;
      }
      platform_view_emit(*v, view_event_loading(!finished));
      if (finished) platform_view_check_navigation(v, api, id, uri, true);
    };
    spawn_detached_on(view->reports, task(view, api, id, uri, finished));
  };
  h.title = [weak, id](const std::string& title) {
    auto view = weak.lock();
    if (!view) return;
    auto task = [](ViewPtr v, std::uint64_t id, std::string title) -> asio::awaitable<void> {
      std::optional<std::string> url;
      std::string kept;
      {
        std::lock_guard lock(v->view_mu);
        if (v->generation != id) co_return;
        // The first 300 characters.
        std::size_t i = 0, count = 0;
        while (i < title.size() && count < 300) {
          (void)utf8_next(title, i);
          ++count;
        }
        // The cut falls between characters, so the title is not split inside a multi-byte one.
        v->title = to_valid_utf8(title.substr(0, i));
        kept = v->title;
        // With no page known yet, the title is only stored; the next navigation event carries it.
        if (v->page_url && v->current) url = view_reported_url(*v->page_url, v->current->base_url);
      }
      if (url) platform_view_emit(*v, view_event_navigated(*url, kept));
    };
    spawn_detached_on(view->reports, task(view, id, title));
  };
  h.destroyed = [weak, id] {
    if (auto view = weak.lock()) platform_view_close(*view, true, id);
  };
  return h;
}

// Follows address changes that come without a load, such as history.pushState in a page. It also
// closes the view after an account change, within one period, and ends once window `id` is no
// longer the open one.
asio::awaitable<void> platform_view_poll_url(ViewPtr v, ApiPtr api, std::uint64_t id) {
  while (true) {
    co_await sleep_for(v->poll_period);
    platform_view_close_if_other(*v, api->account_generation.load(), api_current_user(*api).has_value());
    auto panel = platform_view_webview(*v, id);
    if (!panel) co_return;
    auto handle = panel->second;
    auto read = [handle]() -> Result<std::string> { return handle->uri(); };
    Result<std::string> uri = co_await run_blocking(read);
    // A failed read is skipped; the next period tries again, unless the panel is gone by then.
    if (!uri) continue;
    platform_view_check_navigation(v, api, id, *uri, false);
  }
}

}  // namespace tv
