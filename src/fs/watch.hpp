#pragma once
// Folder watching: one inotify watch with its own debouncer thread per watched folder.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/channel.hpp"
#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

// The messages of a watch's channel.
Json watch_changed_json();
Json watch_error_json(std::string_view message);

// The shared state of the running watches, keyed by the ids handed out from 0.
class Watchers {
 public:
  Watchers();
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // Starts watching the entries of one folder (not its subfolders); every debounced batch of
  // changes becomes one "changed" message on `channel`. A watch whose channel has closed
  // removes itself.
  Result<std::uint32_t> watch(std::string_view path, ChannelPtr channel);
  // Stops and removes a watch; an id without a watch is no error. The watch's thread ends by
  // itself and is not waited for.
  void unwatch(std::uint32_t id);

  bool contains(std::uint32_t id) const;
  std::size_t size() const;

  // Quiet time after the last change before a batch is delivered.
  std::chrono::milliseconds debounce{250};
  // A batch is delivered at the latest this long after its first change, also while the
  // folder keeps changing.
  std::chrono::milliseconds max_delay{1000};
  // How often an idle watch looks whether its channel is still open.
  std::chrono::milliseconds channel_check{500};

  struct Registry;

 private:
  std::shared_ptr<Registry> reg_;
};

}  // namespace tv
