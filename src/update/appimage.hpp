#pragma once
// Installing an AppImage update: the new file takes the old one's place in one rename, and the
// old one is kept until the new program has started, so it can be put back.

#include <filesystem>
#include <string>
#include <vector>

#include "update/updater_error.hpp"

namespace tv {

struct AppImageSwap {
  std::filesystem::path target;    // the AppImage the program started from (links resolved)
  std::filesystem::path previous;  // where the old file is kept meanwhile
  bool exchanged = false;          // previous was swapped in by an exchange (else linked)
};

// Writes the downloaded file beside the target with the target's mode, flushes it and swaps it
// in. Any failure leaves the target as it was and no new file behind.
UpdaterResult<AppImageSwap> appimage_replace(const std::filesystem::path& target, const std::filesystem::path& file);
// Puts the old file back.
UpdaterResult<Done> appimage_restore(const AppImageSwap& swap);
// Drops the old file once the new program runs.
void appimage_commit(const AppImageSwap& swap);

// Starts `program` with the arguments this process was started with, detached. The error is
// the system's text.
UpdaterResult<Done> relaunch(const std::filesystem::path& program);

}  // namespace tv
