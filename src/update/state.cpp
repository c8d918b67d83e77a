/*
 * Holds the update state that checks and installs share. One mutex guards the pending slot and
 * another the pacman answer, so a slow pacman query does not block access to the slot. Taking the
 * pending update empties the slot, and a failed install hands it back.
 */
#include "update/state.hpp"

#include <unistd.h>

#include <cstdlib>

#include "app/build_info.hpp"
#include "update/appimage.hpp"

namespace tv {
namespace {

std::optional<std::filesystem::path> appimage_at_start() {
  const char* v = std::getenv("APPIMAGE");
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

UpdateState::UpdateState() : inputs(install_inputs_of_process(appimage_at_start())) {
  config.pubkey = built_in_update_pubkey();
  config.http = updater_http_new();
  relaunch = [](const std::filesystem::path& program) { return tv::relaunch(program); };
  // _exit skips exit handlers and static destructors, so nothing buffered is flushed here.
  exit_process = [] { ::_exit(0); };
}

std::optional<PendingUpdate> UpdateState::take_pending() {
  std::lock_guard lock(slot_mu_);
  return std::exchange(pending_, std::nullopt);
}

void UpdateState::put_pending(std::optional<PendingUpdate> p) {
  std::lock_guard lock(slot_mu_);
  pending_ = std::move(p);
}

void UpdateState::restore_pending(PendingUpdate p) {
  std::lock_guard lock(slot_mu_);
  if (!pending_) pending_ = std::move(p);
}

std::optional<PendingUpdate> UpdateState::peek_pending() const {
  std::lock_guard lock(slot_mu_);
  return pending_;
}

bool UpdateState::pacman_owned() {
  std::unique_lock lock(pacman_mu_);
  if (pacman_) {
    std::shared_future<bool> f = *pacman_;
    lock.unlock();
    return f.get();
  }
  // The task copies `inputs` at the first call, so later changes to them have no effect. The
  // future is stored before unlocking, which keeps a second caller from starting another query.
  std::packaged_task<bool()> task([in = inputs] { return pacman_owns(in); });
  pacman_ = task.get_future().share();
  std::shared_future<bool> f = *pacman_;
  lock.unlock();
  task();  // later callers wait on the shared result meanwhile
  return f.get();
}

}  // namespace tv
