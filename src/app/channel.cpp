/*
 * Queues messages between producer threads and one consumer, and counts them until delivery is
 * confirmed. A message goes from push into queue_, take moves it out and leaves its size in
 * in_flight_, and delivered drops that size again. One mutex guards all of this state. Callbacks
 * are copied under the lock and called after it is released, so they may call back into the
 * channel without deadlock.
 */
#include "app/channel.hpp"

namespace tv {

bool Channel::send(const Json& message) { return push({false, json_compact(message)}); }

bool Channel::send_bytes(std::string_view bytes) { return push({true, std::string(bytes)}); }

bool Channel::push(ChannelMessage m) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (!open_) return false;
    const bool was_empty = queue_.empty();
    // The size has to be read before the move below empties the message.
    queued_bytes_ += m.data.size();
    queue_.push_back(std::move(m));
    // Only the step from empty to non-empty wakes the consumer. If take leaves messages behind
    // because of its limit, later sends do not wake it, so it has to call take again after
    // confirming deliveries.
    if (was_empty) wake = wake_;
  }
  if (wake) wake();
  return true;
}

bool Channel::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t Channel::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size() + in_flight_.size();
}

std::size_t Channel::pending_bytes() const {
  std::lock_guard lock(mu_);
  return queued_bytes_ + in_flight_bytes_;
}

bool Channel::wait_pending_below(std::size_t limit, std::chrono::milliseconds max) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, max, [&] { return !open_ || queue_.size() + in_flight_.size() < limit; });
  return open_;
}

// With a limit of 100 and queued sizes 60 and 50, the first call returns only the 60, since 110
// would exceed the limit; the 50 follows once the 60 is confirmed.
std::vector<ChannelMessage> Channel::take(std::size_t in_flight_max) {
  std::lock_guard lock(mu_);
  std::vector<ChannelMessage> out;
  // At least one message whenever nothing is on its way, so even an oversized one moves.
  while (!queue_.empty() && (in_flight_.empty() || in_flight_bytes_ + queue_.front().data.size() <= in_flight_max)) {
    const std::size_t size = queue_.front().data.size();
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
    in_flight_.push_back(size);
    in_flight_bytes_ += size;
    queued_bytes_ -= size;
  }
  return out;
}

bool Channel::has_queued() const {
  std::lock_guard lock(mu_);
  return !queue_.empty();
}

// A count larger than what is in flight is harmless, as when a confirmation arrives after close
// has cleared the list.
void Channel::delivered(std::size_t n) {
  std::function<void()> drain;
  {
    std::lock_guard lock(mu_);
    // Deliveries are confirmed in the order they were taken.
    for (; n > 0 && !in_flight_.empty(); --n) {
      in_flight_bytes_ -= in_flight_.front();
      in_flight_.pop_front();
    }
    drain = drain_;
  }
  cv_.notify_all();
  if (drain) drain();
}

void Channel::close() {
  std::function<void()> drain;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    queue_.clear();
    queued_bytes_ = 0;
    in_flight_.clear();
    in_flight_bytes_ = 0;
    drain = drain_;
  }
  cv_.notify_all();
  if (drain) drain();
}

void Channel::set_drain_notify(std::function<void()> notify) {
  std::lock_guard lock(mu_);
  drain_ = std::move(notify);
}

void Channel::set_wakeup(std::function<void()> wake) {
  std::function<void()> now;
  {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
    // Messages queued before the callback was set would otherwise wait unnoticed, because push
    // signals only on an empty queue.
    if (!queue_.empty()) now = wake_;
  }
  if (now) now();
}

}  // namespace tv
