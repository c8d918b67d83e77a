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
    queue_.push_back(std::move(m));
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
  return queue_.size() + in_flight_;
}

bool Channel::wait_pending_below(std::size_t limit, std::chrono::milliseconds max) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, max, [&] { return !open_ || queue_.size() + in_flight_ < limit; });
  return open_;
}

std::vector<ChannelMessage> Channel::take() {
  std::lock_guard lock(mu_);
  std::vector<ChannelMessage> out(std::make_move_iterator(queue_.begin()),
                                  std::make_move_iterator(queue_.end()));
  queue_.clear();
  in_flight_ += out.size();
  return out;
}

void Channel::delivered(std::size_t n) {
  {
    std::lock_guard lock(mu_);
    in_flight_ = n > in_flight_ ? 0 : in_flight_ - n;
  }
  cv_.notify_all();
}

void Channel::close() {
  {
    std::lock_guard lock(mu_);
    open_ = false;
    queue_.clear();
    in_flight_ = 0;
  }
  cv_.notify_all();
}

void Channel::set_wakeup(std::function<void()> wake) {
  std::function<void()> now;
  {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
    if (!queue_.empty()) now = wake_;
  }
  if (now) now();
}

}  // namespace tv
