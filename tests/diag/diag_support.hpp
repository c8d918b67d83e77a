#pragma once
// Shared pieces of the diagnostics tests: a recording notification facility and short limits.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "diag/mod.hpp"
#include "diag/notify.hpp"
#include "support/sandbox.hpp"

namespace tvtest {

class RecordingNotifier : public tv::Notifier {
 public:
  void show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    shown_.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// A sandbox with a recording notifier installed and the limits restored afterwards.
class DiagSandbox : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    saved_ = tv::diag_timings();
    notifier = std::make_shared<RecordingNotifier>();
    tv::set_diag_notifier(notifier);
  }
  void TearDown() override {
    tv::diag_timings() = saved_;
    tv::set_diag_notifier(nullptr);
    Sandbox::TearDown();
  }
  std::shared_ptr<RecordingNotifier> notifier;

 private:
  tv::DiagTimings saved_;
};

inline std::vector<std::string> types_of(const std::vector<tv::Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"].get<std::string>());
  return out;
}

}  // namespace tvtest
