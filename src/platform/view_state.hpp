#pragma once
// The service panel's shared state: its subscribers, the open panel and what is known of its
// page, the page to reopen, the browser-open queue and the lock that serialises panel
// creation. At most one panel exists at a time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/async.hpp"
#include "app/runtime.hpp"
#include "app/channel.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "app/url.hpp"
#include "app/web_window.hpp"

namespace tv {

struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
};
// Reads the command argument: an object with exactly the four keys, each a number.
void from_json(const Json& j, Bounds& b);

enum class ViewMode { Embedded, Window };
const char* view_mode_name(ViewMode m);

struct CurrentView {
  ViewMode mode = ViewMode::Window;
  std::shared_ptr<WebWindow> handle;
  Url base_url;
  std::uint64_t id = 0;
  std::uint64_t account_key = 0;
};

struct RememberedPage {
  std::uint64_t account_key = 0;
  std::string path;
};

using SteadyTime = std::chrono::steady_clock::time_point;

class PlatformViewState {
 public:
  // Subscribers, at most 8, oldest first.
  std::mutex sub_mu;
  std::vector<ChannelPtr> subscribers;

  // The view data.
  std::mutex view_mu;
  std::optional<Bounds> kept_bounds;
  bool visible = false;
  std::optional<CurrentView> current;
  std::string title;
  std::optional<Url> page_url;
  std::optional<RememberedPage> remembered;
  std::optional<SteadyTime> last_handoff_at;
  std::optional<SteadyTime> handoff_deadline;
  std::uint64_t generation = 0;
  bool loading = false;

  // Recent openings of links in the system browser.
  std::mutex open_mu;
  std::deque<SteadyTime> opened;

  // Serialises panel creation; held across waits.
  AsyncMutex show_lock;
  // The page-load and title reports' tasks run here, one after another in the order the web
  // view sent them: run side by side, an earlier report could overwrite a later one (a page
  // left "loading", or with the title of the moment its load began).
  asio::strand<asio::any_io_executor> reports = asio::make_strand(runtime().executor());

  // How panels are made: the window shell's operation (none without a window).
  std::function<Result<std::shared_ptr<WebWindow>>(WebWindowOptions)> open_window;
  // The development server's origin, which the panel never shows.
  std::optional<Url> dev_server;
  // Opens a URL in the system browser (blocking); the program's opener unless a test sets one.
  std::function<Status(const std::string&)> open_browser;
  // The period of the address poll.
  std::chrono::milliseconds poll_period{600};
};
using ViewPtr = std::shared_ptr<PlatformViewState>;

enum class Visibility { Show, Hide, Unchanged };

// Sends one view event to every subscriber; a subscriber whose send fails is dropped.
void platform_view_emit(PlatformViewState& v, const Json& event);
Json view_event_loading(bool loading);
Json view_event_navigated(const std::string& url, const std::string& title);
Json view_event_signed_out();

// Keeps the bounds and visibility given and applies them; the open panel's mode, if any.
std::optional<ViewMode> platform_view_set_layout(PlatformViewState& v, std::optional<Bounds> bounds, Visibility vis);
// With the view lock held: brings the panel in line with the kept layout.
std::optional<ViewMode> platform_view_apply(PlatformViewState& v);
// With the view lock held: takes the open panel out of the state.
std::optional<CurrentView> platform_view_take(PlatformViewState& v);
// Closes a panel that was taken out (its browsing data cleared first).
void platform_view_destroy(const CurrentView& view);
// Closes the open panel: any (only_this false) or the one with this id.
void platform_view_close(PlatformViewState& v, bool only_this, std::uint64_t id);
// Forgets a remembered page of another account generation and closes a panel that does not
// belong to the account now signed in.
void platform_view_close_if_other(PlatformViewState& v, std::uint64_t account_key, bool keep);
// The mode and handle of the panel with this id, when it is the open one.
std::optional<std::pair<ViewMode, std::shared_ptr<WebWindow>>> platform_view_webview(PlatformViewState& v,
                                                                                       std::uint64_t id);
// Loads a URL in the panel's web view (blocking).
Status platform_view_navigate_to(const std::shared_ptr<WebWindow>& handle, const std::string& url);

// Each of x, y, width, height zero or a positive finite number up to 32768.
Status view_bounds_check(const Bounds& b);
AppError view_error(const std::string& shell_text);

}  // namespace tv
