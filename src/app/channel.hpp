#pragma once
// A channel carries messages from a running command to the page that created it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"

namespace tv {

struct ChannelMessage {
  bool binary = false;
  std::string data;  // compact JSON text, or the raw bytes of a binary message
};

// Producers (any thread) queue messages; the consumer side (the page bridge or the headless
// client) takes them in order and confirms delivery. A channel belongs to one page load: once
// closed, every send fails, so producers can stop.
class Channel {
 public:
  explicit Channel(std::string name) : name_(std::move(name)) {}
  virtual ~Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::string& name() const { return name_; }

  // False when the page side is gone ("send failed").
  bool send(const Json& message);
  bool send_bytes(std::string_view bytes);

  bool is_open() const;
  // Messages queued or handed to the page and not yet confirmed delivered.
  std::size_t pending() const;
  // Bytes of the messages counted by `pending` (text or raw bytes alike).
  std::size_t pending_bytes() const;
  // Waits until fewer than `limit` messages are pending, the channel closes, or `max` passes.
  // True when the channel is still open.
  bool wait_pending_below(std::size_t limit, std::chrono::milliseconds max);

  // Producer side: called without the lock, on the consumer's thread, after each confirmed
  // delivery and when the channel closes, so a producer that stopped at its limit can go on.
  void set_drain_notify(std::function<void()> notify);

  // Consumer side. Takes the queued messages in order, as many as keep the bytes taken and not
  // yet confirmed within `in_flight_max`.
  std::vector<ChannelMessage> take(std::size_t in_flight_max = SIZE_MAX);
  // Messages wait that `take` has not handed over yet.
  bool has_queued() const;
  void delivered(std::size_t n);
  void close();
  // Called (without the lock) when a message arrives in an empty queue.
  void set_wakeup(std::function<void()> wake);

 private:
  bool push(ChannelMessage m);

  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ChannelMessage> queue_;
  std::size_t queued_bytes_ = 0;
  std::deque<std::size_t> in_flight_;  // sizes of the messages taken, not yet confirmed
  std::size_t in_flight_bytes_ = 0;
  bool open_ = true;
  std::function<void()> wake_;
  std::function<void()> drain_;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace tv
