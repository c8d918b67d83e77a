#pragma once
// UpdateState: the shared state of the self-update — the update the last check found
// installable, whether pacman owns this copy (worked out once), the single-install flag — and
// the settings and hooks the updater runs with.

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "update/install_kind.hpp"
#include "update/updater.hpp"

namespace tv {

struct PendingUpdate {
  UpdateCandidate update;
  std::string server_url;  // the server in force for the check that found it
};

class UpdateState {
 public:
  // The process's own inputs (APPIMAGE as the program started) and built-in settings.
  UpdateState();

  // The pending slot: replaced after each successful check, taken by an install.
  std::optional<PendingUpdate> take_pending();
  void put_pending(std::optional<PendingUpdate> p);
  // Puts a failed install's update back, unless a check stored another one meanwhile.
  void restore_pending(PendingUpdate p);
  std::optional<PendingUpdate> peek_pending() const;

  // Whether pacman owns the executable: computed by the first caller, the others wait for it.
  bool pacman_owned();

  std::atomic<bool> installing{false};

  // What the updater runs with; tests and other builds replace these before the first use.
  InstallInputs inputs;
  UpdaterConfig config;
  std::optional<std::filesystem::path> download_folder;  // none: "update" in the app data folder
  // Starts the installed program; the default starts it with this process's arguments.
  std::function<UpdaterResult<Done>(const std::filesystem::path&)> relaunch;
  // Ends this process after a successful relaunch (never returns outside tests).
  std::function<void()> exit_process;
  // Stops a running download (its partial file stays for the next attempt); cleared when an
  // install starts.
  std::atomic<bool> cancel_download{false};

 private:
  mutable std::mutex slot_mu_;
  std::optional<PendingUpdate> pending_;
  std::mutex pacman_mu_;
  std::optional<std::shared_future<bool>> pacman_;
};

}  // namespace tv
