#pragma once
// What a job tells the interface: its events and the throttled progress report.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/channel.hpp"
#include "app/error.hpp"
#include "app/json.hpp"

namespace tv {

struct TransferEvent {
  enum class Type { Scanned, Progress, Done, Failed };
  Type type = Type::Progress;
  std::uint64_t total_bytes = 0, total_files = 0;  // scanned
  std::uint64_t done_bytes = 0, done_files = 0;    // progress
  std::string current;                             // progress
  std::vector<std::string> created;                // done
  std::uint64_t skipped = 0;                       // done
  std::optional<AppError> error;                   // failed
  // done, a move only: what stayed in the source and why.
  struct Kept {
    std::uint64_t links = 0;    // links not reproduced at the destination
    std::uint64_t changed = 0;  // items changed or added in the source while it was moved
    std::vector<std::string> paths;  // the first of them
    bool any() const { return links + changed > 0; }
  };
  Kept kept;
  // failed: a copy whose clean-up could not take away what it had made (a cut connection) left
  // this many of its source's files in the destination.
  struct Incomplete {
    std::uint64_t files = 0, of = 0;
    std::string path;  // the partly copied item
  };
  std::optional<Incomplete> incomplete;
  // done or failed: folders that an earlier copy, killed or cut off before it ended, left half
  // made, found by this job as it cleared what that copy left inside.
  std::vector<std::string> unfinished;
};

Json transfer_event_json(const TransferEvent& e);

// The progress state of one job, owned by the job.
struct JobProgress {
  std::string current;
  std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
  ChannelPtr channel;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint64_t done_bytes = 0;
  std::uint64_t done_files = 0;
  std::uint64_t skipped = 0;
  TransferEvent::Kept kept;
  std::set<std::string> swept_folders;  // where abandoned parts were looked for
  bool swept_unfinished = false;        // whether the copies others left unfinished were
  std::optional<TransferEvent::Incomplete> incomplete;
  std::vector<std::string> unfinished;

  bool cancelled() const { return cancel && cancel->load(); }
  // Sends the event; a channel that is gone is no error.
  void send(const TransferEvent& e) const;
};

// A "progress" event, unless not forced and less than 100 ms have passed since the last one.
void progress_report(JobProgress& p, bool force);

}  // namespace tv
