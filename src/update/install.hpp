#pragma once
// app_install_update: takes the stored update (or checks again), downloads it with progress,
// verifies it, installs it and starts the new version.

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/channel.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "app/url.hpp"
#include "update/state.hpp"

namespace tv {

// The progress messages of one download: the first chunk, then at most one per 100 ms, and
// the one that completes the announced length at once.
class UpdateProgressTracker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // The message to send for a chunk, or none.
  std::optional<Json> on_chunk(std::uint64_t length, std::optional<std::uint64_t> announced, Clock::time_point now);

  static Json downloading(std::uint64_t downloaded, std::optional<std::uint64_t> total);
  static Json installing();

 private:
  std::uint64_t received_ = 0;
  std::optional<Clock::time_point> last_;
  bool completed_sent_ = false;
};

// The body of app_install_update, run on the blocking pool. It answers only on failure (or, in
// tests whose exit hook returns, null after the new version was started).
Result<Json> update_install(const Url& server, UpdateState& state, const ChannelPtr& progress);

}  // namespace tv
