#pragma once
// A TCP relay on 127.0.0.1 that can stop forwarding without closing anything: a link that
// stalls. While stalled it reads neither side, so the peers' own flow control holds the bytes.

#include <atomic>
#include <memory>
#include <thread>

namespace tvtest {

class StallRelay {
 public:
  explicit StallRelay(int target_port);
  ~StallRelay();
  StallRelay(const StallRelay&) = delete;
  StallRelay& operator=(const StallRelay&) = delete;
  int port() const { return port_; }
  void stall(bool on) { stalled_.store(on); }

 private:
  void run();
  int target_ = 0;
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stalled_{false};
  std::thread thread_;
};

}  // namespace tvtest
