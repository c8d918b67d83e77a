#pragma once
// Shared pieces of the diagnostics tests: a recording notification facility and short limits.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "diag/runs.hpp"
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

// Sets a network sysctl for one test (root only) and restores it afterwards. Tests that touch
// the ping sysctls run one at a time, across test processes, under one file lock.
class Sysctl {
 public:
  explicit Sysctl(std::string path) : path_(std::move(path)) {
    if (depth()++ == 0) {
      lock_fd() = ::open("/tmp/tessivar-tests-ping-sysctl.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
      if (lock_fd() >= 0) ::flock(lock_fd(), LOCK_EX);
    }
    std::ifstream in(path_);
    std::getline(in, old_);
  }
  ~Sysctl() {
    set(old_);
    if (--depth() == 0 && lock_fd() >= 0) {
      ::close(lock_fd());
      lock_fd() = -1;
    }
  }
  Sysctl(const Sysctl&) = delete;
  Sysctl& operator=(const Sysctl&) = delete;
  bool set(const std::string& v) {
    std::ofstream out(path_);
    out << v << "\n";
    out.close();
    return static_cast<bool>(out);
  }

 private:
  std::string path_;
  std::string old_;
  // Nested uses in one process share the one lock (a second flock of our own would wait forever).
  static int& depth() {
    static int d = 0;
    return d;
  }
  static int& lock_fd() {
    static int fd = -1;
    return fd;
  }
};

inline std::vector<std::string> types_of(const std::vector<tv::Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"].get<std::string>());
  return out;
}

}  // namespace tvtest
