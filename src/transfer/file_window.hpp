#pragma once
// Several files of one job copied at once. Between this machine and a server a small file
// costs a few round trips and thread wake-ups and almost no bytes: copied one after the other,
// the link and both ends spend most of the time waiting for each other. The window keeps up to
// `width` copies going, each with its own buffer, while the job's outcome stays what copying
// one at a time gives: the failure of the earliest item in list order that failed, and
// nothing of the job still running once the window has settled.
//
// Everything here, the tasks included, runs on the job's strand, so the tasks share the job's
// progress without locks.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "app/result.hpp"
#include "app/runtime.hpp"

namespace tv {

class FileWindow {
 public:
  using Task = std::function<asio::awaitable<Status>()>;
  // `ex`: the job's strand.
  FileWindow(asio::any_io_executor ex, std::size_t width);
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // Waits while the window is full, then starts `task` for the item at `index` of the list.
  asio::awaitable<void> start(std::size_t index, Task task);
  // Waits until no task runs.
  asio::awaitable<void> settle();
  // A failure of the item at `index` met by the caller itself.
  void fail(std::size_t index, AppError e);
  // True once any item has failed: nothing more should be started.
  bool failed() const;
  // After settle(): the failure of the earliest item that failed, or success.
  Status outcome();

 private:
  struct State;
  asio::awaitable<void> wait_for_room(std::size_t most);
  std::shared_ptr<State> st_;
  std::size_t width_;
};

}  // namespace tv
