#pragma once
// A TCP relay on 127.0.0.1 that holds every byte for a fixed time in each direction before
// passing it on: a link with latency for the benchmarks (this kernel has no netem). Bytes are
// not limited in rate; at most 16 MiB wait in each direction, so flow control still works.

#include <chrono>
#include <memory>

namespace tvbench {

class DelayRelay {
 public:
  DelayRelay(int target_port, std::chrono::milliseconds one_way);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;
  int port() const { return port_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  int port_ = 0;
};

}  // namespace tvbench
