/*
 * Turns job events into JSON for the interface and limits how often progress goes out.
 * progress_report copies a job's running counters into an event and hands it to send, which
 * serialises it and passes it to the job's channel. Optional parts are left out when empty.
 */
#include "transfer/progress.hpp"

namespace tv {

Json transfer_event_json(const TransferEvent& e) {
  Json j = Json::object();
  switch (e.type) {
    case TransferEvent::Type::Scanned:
      j["type"] = "scanned";
      j["totalBytes"] = e.total_bytes;
      j["totalFiles"] = e.total_files;
      break;
    case TransferEvent::Type::Progress:
      j["type"] = "progress";
      j["doneBytes"] = e.done_bytes;
      j["doneFiles"] = e.done_files;
      j["current"] = e.current;
      break;
    case TransferEvent::Type::Done:
      j["type"] = "done";
      j["created"] = e.created;
      j["skipped"] = e.skipped;
      if (e.kept.any())
        j["kept"] = {{"links", e.kept.links}, {"changed", e.kept.changed}, {"paths", e.kept.paths}};
      if (!e.unfinished.empty()) j["unfinished"] = e.unfinished;
      break;
    case TransferEvent::Type::Failed:
      j["type"] = "failed";
      // A failed event that carries no error still gets an `error` entry.
      j["error"] = e.error ? error_to_ui(*e.error) : error_to_ui(AppError::other("unknown failure"));
      if (e.incomplete)
        j["incomplete"] = {{"files", e.incomplete->files}, {"of", e.incomplete->of}, {"path", e.incomplete->path}};
      if (!e.unfinished.empty()) j["unfinished"] = e.unfinished;
      break;
  }
  return j;
}

void JobProgress::send(const TransferEvent& e) const {
  if (channel) (void)channel->send(transfer_event_json(e));
}

// With the last report at 0 ms, unforced calls at 40 and 90 are dropped and one at 100 goes out.
// Nothing is queued: the next report carries the newer totals.
void progress_report(JobProgress& p, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - p.last_report < std::chrono::milliseconds(100)) return;
  p.last_report = now;
  TransferEvent e;
  e.type = TransferEvent::Type::Progress;
  e.done_bytes = p.done_bytes;
  e.done_files = p.done_files;
  e.current = p.current;
  p.send(e);
}

}  // namespace tv
