/*
 * Holds the one open panel with its page data under `view_mu`, and tells the subscribers, under
 * their own lock `sub_mu`, what changes. Both closing functions follow the same path: decide and
 * take the panel out under `view_mu`, release the lock, then close the window where that is still
 * needed and emit the events. Window calls and sends therefore run without `view_mu` held, and
 * whoever looks at the state meanwhile already finds no panel.
 */
#include "platform/view_state.hpp"

#include <cmath>
#include <stdexcept>

namespace tv {

// Unknown keys are refused before missing ones are looked for: {"x":1,"z":2} reports `z`, not the
// absent `y`. Fields are written one by one, so a failure at `width` leaves x and y already
// changed. Ranges are left to view_bounds_check.
void from_json(const Json& j, Bounds& b) {
  if (!j.is_object()) throw std::invalid_argument("invalid type: expected a map with the keys x, y, width, height");
  static constexpr const char* kKeys[] = {"x", "y", "width", "height"};
  for (auto& [k, v] : j.items()) {
    bool known = false;
    for (const char* key : kKeys) known = known || k == key;
    if (!known) throw std::invalid_argument("unknown field `" + k + "`, expected one of `x`, `y`, `width`, `height`");
  }
  double* out[] = {&b.x, &b.y, &b.width, &b.height};
  for (int i = 0; i < 4; ++i) {
    auto it = j.find(kKeys[i]);
    if (it == j.end()) throw std::invalid_argument(std::string("missing field `") + kKeys[i] + "`");
    if (!it->is_number()) throw std::invalid_argument(std::string("invalid type for `") + kKeys[i] + "`, expected a number");
    *out[i] = it->get<double>();
  }
}

const char* view_mode_name(ViewMode m) { return m == ViewMode::Embedded ? "embedded" : "window"; }

Json view_event_loading(bool loading) { return Json{{"type", "loading"}, {"loading", loading}}; }
Json view_event_navigated(const std::string& url, const std::string& title) {
  return Json{{"type", "navigated"}, {"url", url}, {"title", title}};
}
Json view_event_signed_out() { return Json{{"type", "signedOut"}}; }

// Sending under the lock keeps events from concurrent callers in one order for all subscribers.
// Null entries are dropped too, and the survivors keep their order.
void platform_view_emit(PlatformViewState& v, const Json& event) {
  std::lock_guard lock(v.sub_mu);
  std::vector<ChannelPtr> kept;
  for (auto& ch : v.subscribers) {
    if (ch && ch->send(event)) kept.push_back(ch);
  }
  v.subscribers.swap(kept);
}

std::optional<ViewMode> platform_view_apply(PlatformViewState& v) {
  if (!v.current) return std::nullopt;
  // A window of its own keeps its own size and place and stays shown; embedded panels are
  // not built on this system.
  return v.current->mode;
}

// Absent bounds and `Unchanged` leave the earlier values alone. The values are kept even with no
// panel open, when the result is none.
std::optional<ViewMode> platform_view_set_layout(PlatformViewState& v, std::optional<Bounds> bounds, Visibility vis) {
  std::lock_guard lock(v.view_mu);
  if (bounds) v.kept_bounds = *bounds;
  if (vis == Visibility::Show) v.visible = true;
  if (vis == Visibility::Hide) v.visible = false;
  return platform_view_apply(v);
}

std::optional<CurrentView> platform_view_take(PlatformViewState& v) {
  if (!v.current) return std::nullopt;
  std::optional<CurrentView> out = std::move(v.current);
  // A moved-from optional still counts as holding a value, so without this reset the panel would
  // still look open.
  v.current.reset();
  v.generation += 1;
  v.page_url.reset();
  v.title.clear();
  v.loading = false;
  v.handoff_deadline.reset();
  v.last_handoff_at.reset();
  return out;
}

void platform_view_destroy(const CurrentView& view) {
  if (!view.handle) return;
  view.handle->clear_data();
  view.handle->close();
}

// The id is compared under the same lock as the taking, so a late report from an old window cannot
// remove its successor: with panel 5 open, a close of only panel 4 returns without an event.
void platform_view_close(PlatformViewState& v, bool only_this, std::uint64_t id) {
  std::optional<CurrentView> taken;
  {
    std::lock_guard lock(v.view_mu);
    if (!v.current || (only_this && v.current->id != id)) return;
    taken = platform_view_take(v);
  }
  // The window that reports its own destruction is already going.
  if (!only_this && taken) platform_view_destroy(*taken);
  platform_view_emit(v, view_event_loading(false));
}

// The remembered page is judged by its key alone, whatever `keep` says and even with no panel
// open. With `keep` false the panel closes even for the same account. If nothing closes, no event
// is sent.
void platform_view_close_if_other(PlatformViewState& v, std::uint64_t account_key, bool keep) {
  std::optional<CurrentView> taken;
  {
    std::lock_guard lock(v.view_mu);
    if (v.remembered && v.remembered->account_key != account_key) v.remembered.reset();
    if (!v.current || (keep && v.current->account_key == account_key)) return;
    taken = platform_view_take(v);
  }
  if (taken) platform_view_destroy(*taken);
  platform_view_emit(v, view_event_loading(false));
  platform_view_emit(v, view_event_signed_out());
}

// The returned shared pointer keeps the window object alive after the lock is released, though the
// panel may be closed by then.
std::optional<std::pair<ViewMode, std::shared_ptr<WebWindow>>> platform_view_webview(PlatformViewState& v,
                                                                                       std::uint64_t id) {
  std::lock_guard lock(v.view_mu);
  if (!v.current || v.current->id != id) return std::nullopt;
  return std::make_pair(v.current->mode, v.current->handle);
}

AppError view_error(const std::string& shell_text) { return AppError::other("Orvendale view: " + shell_text); }

Status platform_view_navigate_to(const std::shared_ptr<WebWindow>& handle, const std::string& url) {
  if (!handle) return view_error("the view is gone");
  Status st = handle->load(url);
  if (!st) return view_error(error_display(st.error()));
  return {};
}

Status view_bounds_check(const Bounds& b) {
  for (double d : {b.x, b.y, b.width, b.height}) {
    // NaN fails both halves of the test; 32768 passes and 32768.5 does not.
    const bool ok = d == 0.0 || (std::isfinite(d) && d > 0.0 && d <= 32768.0);
    if (!ok) return AppError::invalid_name("view bounds must be finite, non-negative logical pixels");
  }
  return {};
}

}  // namespace tv
