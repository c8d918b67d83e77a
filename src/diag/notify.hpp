#pragma once
// Reachability of a ping or TCP target, its statistics, and the desktop notifications of its
// up and down changes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diag/runs.hpp"

namespace tv {

// What notifications name.
struct NotifySubject {
  bool tcp = false;
  std::string display;
  std::string displayWithAddress;  // ping form
  std::uint16_t port = 0;          // TCP form
  bool isSshPort = false;          // TCP form
};
NotifySubject ping_subject(const std::string& display, const std::string& address_text);
NotifySubject tcp_subject(const std::string& display, std::uint16_t port, bool is_ssh_port);

// The body of the notification for a change to up (true) or down, in the current language.
std::string diag_notify_text(const NotifySubject& subject, bool up);

class ReachabilityTracker {
 public:
  ReachabilityTracker(std::shared_ptr<DiagRun> run, std::shared_ptr<DiagSink> sink, NotifyOptions notify,
                      NotifySubject subject);
  // Records one result; true when the run must stop (it came up with onUp and stopOnUp).
  bool record(bool replied, double rtt_ms);
  const RunStats& stats() const { return stats_; }
  Reachability state() const { return state_; }

 private:
  std::shared_ptr<DiagRun> run_;
  std::shared_ptr<DiagSink> sink_;
  NotifyOptions notify_;
  NotifySubject subject_;
  RunStats stats_;
  std::optional<double> last_rtt_;
  std::uint32_t reply_streak_ = 0;
  std::uint32_t loss_streak_ = 0;
  Reachability state_ = Reachability::Unknown;
};

// The desktop-notification facility.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; whether the desktop took it is of no interest.
  virtual void show(const std::string& title, const std::string& body) = 0;
};
// The facility in use: libnotify unless another was installed (tests install a recorder).
std::shared_ptr<Notifier> diag_notifier();
void set_diag_notifier(std::shared_ptr<Notifier> n);
std::shared_ptr<Notifier> libnotify_notifier();

// Shows the text as a "Tessivar" notification unless the settings switch notifications off.
// Blocking: reads the settings file.
void diag_notify_show(const std::string& text);
// Runs diag_notify_show on the blocking pool and returns at once.
void diag_notify_spawn(const std::string& text);

}  // namespace tv
