/*
 * Runs a bounded number of tasks at once and keeps the failure with the lowest index. A finished
 * task lowers the shared count and cancels a timer, waking the waiting caller. outcome() is final
 * only after settle().
 */
#include "transfer/file_window.hpp"

#include <algorithm>
#include <exception>
#include <string>

namespace tv {

struct FileWindow::State {
  explicit State(asio::any_io_executor ex) : ex(ex), wake(ex) {}
  asio::any_io_executor ex;
  // Waited on by the job's loop; a task that ends cancels the wait.
  asio::steady_timer wake;
  std::size_t running = 0;
  std::optional<std::pair<std::size_t, AppError>> first_failure;

  void record(std::size_t index, AppError e) {
    // Failures at 7, 3, then 5 leave 3.
    if (!first_failure || index < first_failure->first) first_failure.emplace(index, std::move(e));
  }
};

FileWindow::FileWindow(asio::any_io_executor ex, std::size_t width)
    : st_(std::make_shared<State>(std::move(ex))), width_(std::max<std::size_t>(1, width)) {}

asio::awaitable<void> FileWindow::wait_for_room(std::size_t most) {
  while (st_->running > most) {
    // Setting the expiry cancels a pending wait, so only one caller may wait at a time.
    st_->wake.expires_at(asio::steady_timer::time_point::max());
    std::error_code ec;
    co_await st_->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> FileWindow::start(std::size_t index, Task task) {
  co_await wait_for_room(width_ - 1);
  // Counted before the spawn, so the next start() already sees it.
  ++st_->running;
  // The captured state outlives the window if a task does.
  auto run = [st = st_, index, task = std::move(task)]() -> asio::awaitable<void> {
    Status s;
    // Whatever happens, the task ends here: a window that waits for it must not wait forever.
    try {
      s = co_await task();
    } catch (const std::exception& ex) {
      s = AppError::other(std::string("background task failed: ") + ex.what());
    }
    if (!s) st->record(index, std::move(s).error());
    --st->running;
    st->wake.cancel();
  };
  asio::co_spawn(st_->ex, std::move(run), asio::detached);
}

asio::awaitable<void> FileWindow::settle() { co_await wait_for_room(0); }

void FileWindow::fail(std::size_t index, AppError e) { st_->record(index, std::move(e)); }

bool FileWindow::failed() const { return st_->first_failure.has_value(); }

Status FileWindow::outcome() {
  if (!st_->first_failure) return {};
  // Moves the error out: call once.
  return std::move(st_->first_failure->second);
}

}  // namespace tv
