/*
 * Implements the commands that open, place, steer and reload the platform view, and the check that
 * a page path stays on the service. The commands work on the shared PlatformViewState: they copy
 * what they need under view_mu, release it, and run window and browser calls on the blocking pool.
 * cmd_show creates the window, asks for a sign-in code first, and starts the poll task that
 * follows the window's address. Since the account may change during any wait, it compares the
 * account generation again afterwards.
 */
#include "platform/commands.hpp"

#include "api/client.hpp"
#include "app/links.hpp"
#include "app/runtime.hpp"
#include "app/text.hpp"
#include "platform/handoff.hpp"
#include "platform/policy.hpp"

namespace tv {
namespace {

AppError page_error() { return AppError::invalid_name("the page must be an absolute path on Orvendale"); }
AppError view_not_open_error() { return AppError::other("the Orvendale view is not open"); }

// Refuses control characters, the backslash and Unicode white space. URL parsers read a backslash
// in an http address as a slash, so "/\host" could pass for "//host".
bool service_path_char_refused(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\') return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// A snapshot of the open view, so that a command can wait on the pool without holding view_mu.
struct PanelCopy {
  ViewMode mode;
  std::shared_ptr<WebWindow> handle;
  Url base_url;
  std::string start;
};

// Takes view_mu itself, so callers must not hold it. The start path belongs to the account the
// view was opened for, which need not be the present one.
std::optional<PanelCopy> platform_view_current(PlatformViewState& v) {
  std::lock_guard lock(v.view_mu);
  if (!v.current) return std::nullopt;
  return PanelCopy{v.current->mode, v.current->handle, v.current->base_url,
                   platform_view_start_path(v, v.current->account_key)};
}

Json mode_answer(ViewMode m) { return Json{{"mode", view_mode_name(m)}}; }

// Runs a shell operation on the blocking pool; its failure reads "Orvendale view: {}".
template <class F>
asio::awaitable<Status> shell_call(F op) {
  auto job = [op]() -> Status {
    Status st = op();
    if (!st) return view_error(error_display(st.error()));
    return {};
  };
  co_return co_await run_blocking(job);
}

}  // namespace

Result<std::string> service_page_url(std::string_view path, const Url& base) {
  // The path must start with exactly one slash: "//host/x" is a reference that would replace the
  // host. A lone "/" passes.
  if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/')) return page_error();
  if (!is_valid_utf8(path)) return page_error();
  std::size_t i = 0, count = 0;
  while (i < path.size()) {
    auto c = utf8_next(path, i);
    if (!c || service_path_char_refused(*c)) return page_error();
    ++count;
  }
  // Counts characters, not bytes: 2048 characters pass, 2049 are refused.
  if (count > 2048) return page_error();
  auto url = resolve_path_reference(base, path);
  // Checks the resolved address as well, so the result stays on the base's origin whatever the
  // resolver made of the path.
  if (!url || !same_origin(*url, base)) return page_error();
  return url->serialize();
}

namespace {

asio::awaitable<Result<Json>> cmd_show(ApiPtr api, ViewPtr v, Bounds bounds) {
  TV_CO_CHECK(view_bounds_check(bounds));
  // Comes before the layout call, so that a window left from another account is not brought back.
  platform_view_close_if_other(*v, api->account_generation.load(), api_current_user(*api).has_value());
  if (auto mode = platform_view_set_layout(*v, bounds, Visibility::Show)) {
    // A window of its own may lie behind the main one: showing it brings it to the front.
    if (auto panel = platform_view_current(*v)) {
      auto handle = panel->handle;
      auto present = [handle]() -> Status {
        if (handle) handle->present();
        return {};
      };
      (void)co_await run_blocking(present);
    }
    co_return mode_answer(*mode);
  }
  if (!api_current_user(*api)) co_return AppError::text(ErrorCode::NotSignedIn);

  // Held until the command ends, so two show commands cannot both create a window. The one that
  // waited asks for the layout again, because the first may have opened the view meanwhile.
  auto show = co_await v->show_lock.lock();
  if (auto mode = platform_view_set_layout(*v, std::nullopt, Visibility::Unchanged)) co_return mode_answer(*mode);
  const Url server = api_server_url(*api);
  if (v->dev_server && same_origin(server, *v->dev_server)) {
    co_return AppError::invalid_name("the platform server cannot be the app's own dev server");
  }
  // The account this window is made for; it is compared again after the request below, and stored
  // with the view.
  const std::uint64_t key = api->account_generation.load();
  std::string start;
  {
    std::lock_guard lock(v->view_mu);
    // This hand-off counts for the minimum gap in platform_view_check_navigation: if the window
    // lands on the sign-in page within that gap, signed-out is reported and no second hand-off
    // starts.
    v->last_handoff_at = std::chrono::steady_clock::now();
    start = platform_view_start_path(*v, key);
  }
  platform_view_emit(*v, view_event_loading(true));
  // Each failure after the loading event above goes through here, so subscribers are not left with
  // a loading state that never ends.
  auto fail = [&v](AppError e) -> Result<Json> {
    platform_view_emit(*v, view_event_loading(false));
    return e;
  };

  Result<std::string> code = co_await web_handoff_request(api);
  // A failed code request does not stop the command: the window then opens the start page without
  // a hand-off.
  Result<std::string> target = code ? Result<std::string>(handoff_url(server, *code, start)) : service_page_url(start, server);
  // Sign-out or an account switch may have happened while the code was on its way; a code for the
  // old account must not be used.
  if (!api_current_user(*api) || api->account_generation.load() != key) co_return fail(AppError::text(ErrorCode::NotSignedIn));
  if (!target) co_return fail(std::move(target).error());

  std::uint64_t id = 0;
  Bounds placed = bounds;
  {
    std::lock_guard lock(v->view_mu);
    // The new generation is the window's id. Load and title reports that carry an older id are
    // dropped by their handlers, so they cannot overwrite the fields cleared here.
    id = ++v->generation;
    v->page_url.reset();
    v->title.clear();
    if (v->kept_bounds) placed = *v->kept_bounds;
  }
  (void)placed;  // a window of its own keeps its own size and place
  WebWindowOptions options;
  options.label = "platform-window-" + std::to_string(id);
  options.title = "Orvendale";
  options.width = 1200;
  options.height = 800;
  options.min_width = 800;
  options.min_height = 500;
  options.url = *target;
  options.handlers = platform_view_handlers(v, api, server, id);
  // Copied so that the job on the pool does not touch the shared state.
  auto open = v->open_window;
  auto create = [open, options]() -> Result<std::shared_ptr<WebWindow>> {
    if (!open) return view_error("there is no window to open it from");
    auto w = open(options);
    if (!w) return view_error(error_display(w.error()));
    return w;
  };
  Result<std::shared_ptr<WebWindow>> made = co_await run_blocking(create);
  if (!made) co_return fail(std::move(made).error());
  {
    std::lock_guard lock(v->view_mu);
    v->current = CurrentView{ViewMode::Window, *made, server, id, key};
    (void)platform_view_apply(*v);
  }
  // An account that changed while the panel was being made closes it at once.
  platform_view_close_if_other(*v, api->account_generation.load(), api_current_user(*api).has_value());
  // Also catches up on a load that finished before the view was stored above: that report found no
  // current view and was ignored, while the first poll sees an unset page_url and records the
  // address.
  spawn_detached(platform_view_poll_url(v, api, id));
  co_return mode_answer(ViewMode::Window);
}

// The layout's answer is dropped, so the command succeeds with no view open too.
asio::awaitable<Result<Json>> cmd_set_bounds(ViewPtr v, Bounds bounds) {
  TV_CO_CHECK(view_bounds_check(bounds));
  (void)platform_view_set_layout(*v, bounds, Visibility::Unchanged);
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> cmd_hide(ViewPtr v) {
  (void)platform_view_set_layout(*v, std::nullopt, Visibility::Hide);
  co_return Json(nullptr);
}

// Brings a new subscriber up to date before adding it to the list: first the loading state, then
// the page if one is known. A channel that fails on these sends is not added.
asio::awaitable<Result<Json>> cmd_subscribe(ViewPtr v, ChannelPtr on_event) {
  std::optional<std::string> url;
  std::string title;
  bool loading = false;
  {
    std::lock_guard lock(v->view_mu);
    if (v->page_url) {
      // Goes through view_reported_url, so a hand-off page is reported without its query.
      url = v->current ? view_reported_url(*v->page_url, v->current->base_url) : v->page_url->serialize();
      title = v->title;
    }
    loading = v->loading;
  }
  if (!on_event->send(view_event_loading(loading))) co_return AppError::other("send failed");
  if (url && !on_event->send(view_event_navigated(*url, title))) co_return AppError::other("send failed");
  {
    std::lock_guard lock(v->sub_mu);
    // Keeps at most 8 subscribers by dropping the oldest: with 8 present, the erase removes 1 and
    // leaves 7, and the push makes 8 again.
    if (v->subscribers.size() >= 8) v->subscribers.erase(v->subscribers.begin(), v->subscribers.end() - 7);
    v->subscribers.push_back(std::move(on_event));
  }
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> cmd_navigate(ViewPtr v, std::string path) {
  auto panel = platform_view_current(*v);
  if (!panel) co_return view_not_open_error();
  // Resolved against the address the view was opened with, not the server set now.
  TV_CO_TRY(std::string url, service_page_url(path, panel->base_url));
  auto handle = panel->handle;
  auto load = [handle, url]() -> Status { return platform_view_navigate_to(handle, url); };
  TV_CO_CHECK(co_await run_blocking(load));
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> cmd_back(ViewPtr v) {
  auto panel = platform_view_current(*v);
  if (!panel) co_return view_not_open_error();
  auto handle = panel->handle;
  // Runs in the page; without an earlier history entry it does nothing.
  auto back = [handle] { return handle->eval("history.back()"); };
  TV_CO_CHECK(co_await shell_call(back));
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> cmd_reload(ViewPtr v) {
  auto panel = platform_view_current(*v);
  if (!panel) co_return view_not_open_error();
  std::optional<Url> page;
  {
    std::lock_guard lock(v->view_mu);
    page = v->page_url;
  }
  auto handle = panel->handle;
  if (page && page->path == "/desktop/handoff") {
    // The hand-off address holds a used code: go to the start page instead.
    TV_CO_TRY(std::string url, service_page_url(panel->start, panel->base_url));
    auto load = [handle, url]() -> Status { return platform_view_navigate_to(handle, url); };
    TV_CO_CHECK(co_await run_blocking(load));
    co_return Json(nullptr);
  }
  auto reload = [handle] { return handle->reload(); };
  TV_CO_CHECK(co_await shell_call(reload));
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> cmd_open_external(ApiPtr api, ViewPtr v) {
  auto panel = platform_view_current(*v);
  std::string url;
  if (!panel) {
    std::string start;
    {
      std::lock_guard lock(v->view_mu);
      start = platform_view_start_path(*v, api->account_generation.load());
    }
    // With no view open, the start path of the present account is used, and "/dashboard" when that
    // path is not allowed.
    TV_CO_TRY(std::string u, service_page_url(view_path_allowed(start) ? start : "/dashboard", api_server_url(*api)));
    url = u;
  } else {
    std::optional<std::string> current;
    {
      std::lock_guard lock(v->view_mu);
      if (v->page_url) current = v->page_url->serialize();
    }
    auto handle = panel->handle;
    auto read = [handle]() -> Result<std::string> { return handle->uri(); };
    Result<std::string> live = co_await run_blocking(read);
    // The window's live address wins over the recorded one, which can lag behind by a poll period.
    // If the read fails or is empty, the recorded one stands.
    if (live && !live->empty()) current = *live;
    const std::optional<Url> parsed = current ? parse_http_url(*current) : std::nullopt;
    const bool same = current && uri_same_origin(*current, panel->base_url);
    // Covers a view with no known address and one still on the hand-off page, whose address
    // carries a sign-in code; both open the start page.
    if (!current || (same && parsed && parsed->path == "/desktop/handoff")) {
      TV_CO_TRY(std::string u, service_page_url(view_path_allowed(panel->start) ? panel->start : "/dashboard",
                                                panel->base_url));
      // The remaining cases need both tests, since uri_same_origin also accepts blob: addresses.
      url = u;
    } else if (same && parsed) {
      url = parsed->serialize();
    } else {
      co_return AppError::invalid_name("the current page is not on Orvendale");
    }
  }
  // A function set in the state takes the place of the default opener.
  auto open = v->open_browser ? v->open_browser : std::function<Status(const std::string&)>(open_in_browser);
  auto job = [open, url]() -> Status { return open(url); };
  TV_CO_CHECK(co_await run_blocking(job));
  co_return Json(nullptr);
}

}  // namespace

// The sources after each function stand in the order of its parameters, and the strings are the
// names callers use, so both must change together with the commands.
void register_platform_commands(CommandTable& table) {
  table.add(async_command("platform_view_show", cmd_show, State<ApiClient>, State<PlatformViewState>,
                          Arg<Bounds>{"bounds"}));
  table.add(async_command("platform_view_set_bounds", cmd_set_bounds, State<PlatformViewState>, Arg<Bounds>{"bounds"}));
  table.add(async_command("platform_view_hide", cmd_hide, State<PlatformViewState>));
  table.add(async_command("platform_view_subscribe", cmd_subscribe, State<PlatformViewState>, ChannelArg{"onEvent"}));
  table.add(async_command("platform_view_navigate", cmd_navigate, State<PlatformViewState>, Arg<std::string>{"path"}));
  table.add(async_command("platform_view_back", cmd_back, State<PlatformViewState>));
  table.add(async_command("platform_view_reload", cmd_reload, State<PlatformViewState>));
  table.add(async_command("platform_view_open_external", cmd_open_external, State<ApiClient>,
                          State<PlatformViewState>));
}

}  // namespace tv
