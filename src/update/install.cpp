/*
 * Takes an update from the pending slot, or from a fresh check, through download, signature check,
 * file swap and start of the new program. The order protects the installed copy: nothing replaces
 * it before the signature holds, and the old file is dropped only after the new program has
 * started. Once a candidate is in hand, each reported failure puts it back in the slot for another
 * try. The tracker meanwhile thins the stream of chunks into occasional progress messages.
 */
#include "update/install.hpp"

#include <limits>

#include "app/paths.hpp"
#include "update/appimage.hpp"
#include "update/check.hpp"

namespace tv {

std::optional<Json> UpdateProgressTracker::on_chunk(std::uint64_t length, std::optional<std::uint64_t> announced,
                                                    Clock::time_point now) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Stops at the largest value instead of wrapping round to a small count.
  received_ = length > kMax - received_ ? kMax : received_ + length;
  std::optional<std::uint64_t> total;
  // An announced length of zero, or one already passed, is treated as unknown and reported as
  // null.
  if (announced && *announced > 0 && *announced >= received_) total = announced;
  const bool complete = total && received_ == *total;
  // For 300 bytes in chunks of 100 at 0, 20 and 40 ms, the first is sent, the second is held back,
  // and the third is sent early because it completes the length. completed_sent_ allows that
  // exception once.
  const bool due = !last_ || now - *last_ >= kInterval || (!completed_sent_ && complete);
  if (!due) return std::nullopt;
  last_ = now;
  if (complete) completed_sent_ = true;
  return downloading(received_, total);
}

Json UpdateProgressTracker::downloading(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  Json j = Json::object();
  j["stage"] = "downloading";
  j["downloaded"] = downloaded;
  j["total"] = total ? Json(*total) : Json(nullptr);
  return j;
}

Json UpdateProgressTracker::installing() {
  Json j = Json::object();
  j["stage"] = "installing";
  j["downloaded"] = 0;
  j["total"] = nullptr;
  return j;
}

namespace {

void send(const ChannelPtr& ch, const Json& message) {
  if (ch) (void)ch->send(message);  // a page that went away does not stop the install
}

// Clears the installing flag when the install ends, however it ends.
struct InstallingFlag {
  // A reference, so the UpdateState must outlive the install.
  std::atomic<bool>& flag;
  ~InstallingFlag() { flag.store(false); }
};

}  // namespace

Result<Json> update_install(const Url& server, UpdateState& state, const ChannelPtr& progress) {
  // Test and set are one step, so two calls cannot both go on. The refused call returns before the
  // guard exists and leaves the running install's flag alone.
  if (state.installing.exchange(true)) return AppError::text(ErrorCode::Busy, "installing an update");
  InstallingFlag clear{state.installing};
  // Reset only once the flag is held, so a cancel meant for an earlier download does not stop this
  // one.
  state.cancel_download = false;
  const std::string server_text = server.serialize();

  std::optional<UpdateCandidate> update;
  // Taking the update empties the slot. One found on another server is discarded and the check
  // runs again.
  if (auto pending = state.take_pending(); pending && pending->server_url == server_text) {
    update = std::move(pending->update);
  } else {
    TV_TRY(CheckOutcome checked, update_check(server, state));
    if (!checked.candidate) {
      if (!checked.available) return AppError::text(ErrorCode::UpdateFailed, "there is no update to install");
      return AppError::text(ErrorCode::NotSupported, "installing this update automatically");
    }
    update = std::move(checked.candidate);
  }

  // From here on a failure keeps the update for a retry.
  auto failed = [&](AppError e) -> Result<Json> {
    // Copies the candidate, since the steps below still use it.
    state.restore_pending(PendingUpdate{*update, server_text});
    return e;
  };

  std::filesystem::path folder;
  if (state.download_folder) {
    folder = *state.download_folder;
  } else {
    auto data = app_data_dir();
    if (!data) return failed(std::move(data).error());
    folder = *data / "update";
  }
  if (!state.inputs.appimage) return failed(AppError::text(ErrorCode::NotSupported, "installing this update automatically"));

  // Sent before any chunk, so the page shows the stage while the connection is still being made.
  send(progress, UpdateProgressTracker::downloading(0, std::nullopt));
  UpdateProgressTracker tracker;
  auto downloaded = updater_download(
      state.config, *update, folder,
      [&](std::uint64_t length, std::optional<std::uint64_t> announced) {
        if (auto m = tracker.on_chunk(length, announced, UpdateProgressTracker::Clock::now())) send(progress, *m);
      },
      &state.cancel_download);
  if (!downloaded) return failed(update_error(downloaded.error()));
  const std::filesystem::path file = *downloaded;

  send(progress, UpdateProgressTracker::installing());
  // Must come before the swap: the downloaded file is not installed unless its signature holds.
  if (auto verified = updater_verify(state.config, *update, file); !verified) {
    std::error_code ec;
    std::filesystem::remove(file, ec);  // a file that fails its signature is never resumed
    return failed(update_error(verified.error()));
  }

  auto swap = appimage_replace(*state.inputs.appimage, file);
  if (!swap) return failed(update_error(swap.error()));
  // If the new program does not start, the old file is put back, so the next start finds the
  // former version.
  if (auto started = state.relaunch(swap->target); !started) {
    (void)appimage_restore(*swap);
    return failed(update_error(started.error()));
  }
  // From here the old file can no longer be restored, hence only after a successful start.
  appimage_commit(*swap);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  state.exit_process();
  return Json(nullptr);
}

}  // namespace tv
