/*
 * Turns a series of probe results into an up or down state and shows desktop notifications.
 * ReachabilityTracker::record drives the first part: it counts a result, changes state only after
 * a short streak, copies the totals into the run's record under the run's mutex, and passes events
 * and finished texts to the sink. The texts are built from a subject prepared beforehand. On the
 * display side, diag_notify_spawn moves the blocking work to a pool, where diag_notify_show takes
 * the notifier from a slot guarded by its own mutex.
 */
#include "diag/notify.hpp"

#include <libnotify/notify.h>

#include <cmath>
#include <limits>

#include "app/clock.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"

namespace tv {

NotifySubject ping_subject(const std::string& display, const std::string& address_text) {
  NotifySubject s;
  s.display = display;
  s.displayWithAddress = address_text == display ? address_text : display + " (" + address_text + ")";
  return s;
}

NotifySubject tcp_subject(const std::string& display, std::uint16_t port, bool is_ssh_port) {
  NotifySubject s;
  s.tcp = true;
  s.display = display;
  s.port = port;
  s.isSshPort = is_ssh_port;
  return s;
}

std::string diag_notify_text(const NotifySubject& s, bool up) {
  if (!s.tcp) {
    if (up) return s.displayWithAddress + tr(" снова отвечает на ping", " is answering ping again");
    return s.display + tr(" перестал отвечать", " stopped responding");
  }
  const std::string label = s.isSshPort ? tr("SSH-порт", "SSH port") : tr("Порт", "Port");
  // A colon in the name means an IPv6 literal, which needs brackets to keep the port apart:
  // 2001:db8::1 with port 22 gives [2001:db8::1]:22.
  const std::string endpoint = s.display.find(':') != std::string::npos
                                   ? "[" + s.display + "]:" + std::to_string(s.port)
                                   : s.display + ":" + std::to_string(s.port);
  return label + " " + endpoint + (up ? tr(" снова открыт", " is open again") : tr(" перестал отвечать", " stopped responding"));
}

ReachabilityTracker::ReachabilityTracker(std::shared_ptr<DiagRun> run, std::shared_ptr<DiagSink> sink,
                                         NotifyOptions notify, NotifySubject subject)
    : run_(std::move(run)), sink_(std::move(sink)), notify_(notify), subject_(std::move(subject)) {}

namespace {
// Stops at the maximum, since a wrap to zero would make a long streak look like a new one.
void saturating_inc(std::uint32_t& v) {
  if (v != std::numeric_limits<std::uint32_t>::max()) ++v;
}
}  // namespace

// Two replies in a row make Up, three losses in a row make Down. One opposite result restarts the
// count: loss, loss, reply, loss leaves the state alone.
bool ReachabilityTracker::record(bool replied, double rtt_ms) {
  stats_.sent += 1;
  std::optional<Reachability> candidate;
  if (replied) {
    // A reply without a known time still counts as received; it enters the statistics as 0 ms, not
    // as NaN.
    stats_.add_reply(std::isnan(rtt_ms) ? 0.0 : rtt_ms, last_rtt_);
    loss_streak_ = 0;
    saturating_inc(reply_streak_);
    if (reply_streak_ >= 2) candidate = Reachability::Up;
  } else {
    reply_streak_ = 0;
    saturating_inc(loss_streak_);
    if (loss_streak_ >= 3) candidate = Reachability::Down;
  }
  bool transition = false;
  bool initial = false;
  if (candidate && *candidate != state_) {
    // Leaving Unknown is reported as an event but not as a notification, since nothing has changed
    // for the user yet.
    initial = state_ == Reachability::Unknown;
    state_ = *candidate;
    transition = true;
  }
  {
    std::lock_guard lock(run_->mu);
    run_->rec.sent = stats_.sent;
    run_->rec.received = stats_.received;
    run_->rec.state = state_;
  }
  bool stop = false;
  if (transition) {
    sink_->emit(diag_state_event(state_, initial, now_ms()));
    const bool up = state_ == Reachability::Up;
    // This ignores `initial`: a target that is up from the start also ends the run, without a
    // notification.
    stop = up && notify_.onUp && notify_.stopOnUp;
    if (!initial && ((up && notify_.onUp) || (!up && notify_.onDown))) {
      sink_->notify(diag_notify_text(subject_, up));
    }
  }
  if (stats_.sent % 10 == 0) sink_->emit(diag_summary_event(diag_summary_build(stats_)));
  return stop;
}

// ---- desktop notifications ----

namespace {

class LibnotifyNotifier : public Notifier {
 public:
  void show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    // Initialised on first use; the mutex keeps two pool threads from doing it at once.
    if (!notify_is_initted() && !notify_init("Tessivar")) return;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (!n) return;
    GError* err = nullptr;
    (void)notify_notification_show(n, &err);
    if (err) g_error_free(err);
    g_object_unref(n);
  }

 private:
  std::mutex mu_;
};

std::mutex& notifier_mu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<Notifier>& notifier_slot() {
  static std::shared_ptr<Notifier> n;
  return n;
}

}  // namespace

std::shared_ptr<Notifier> libnotify_notifier() {
  static auto n = std::make_shared<LibnotifyNotifier>();
  return n;
}

std::shared_ptr<Notifier> diag_notifier() {
  std::lock_guard lock(notifier_mu());
  if (!notifier_slot()) notifier_slot() = libnotify_notifier();
  // Returns a shared copy, so the caller can show a notification without the lock even if the slot
  // is replaced meanwhile.
  return notifier_slot();
}

// Passing null brings libnotify back at the next diag_notifier call.
void set_diag_notifier(std::shared_ptr<Notifier> n) {
  std::lock_guard lock(notifier_mu());
  notifier_slot() = std::move(n);
}

void diag_notify_show(const std::string& text) {
  // An unreadable settings file does not silence notifications.
  auto settings = app_settings_load();
  if (settings && !settings->settings.notifications_system) return;
  diag_notifier()->show("Tessivar", text);
}

void diag_notify_spawn(const std::string& text) {
  // The text is captured by value because the task may run after the caller's string is gone.
  asio::post(runtime().blocking_pool(), [text] { diag_notify_show(text); });
}

}  // namespace tv
