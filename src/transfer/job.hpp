#pragma once
// One transfer job: its checks, the rename pass of a move within one place, the copy pass,
// the clean-up after a failure and the final event.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/channel.hpp"
#include "app/result.hpp"
#include "app/runtime.hpp"
#include "transfer/endpoint.hpp"
#include "transfer/progress.hpp"
#include "transfer/transfers.hpp"

namespace tv {

struct TransferJob {
  std::uint32_t id = 0;
  std::shared_ptr<Transfers> transfers;
  Endpoint from, to;
  std::vector<std::string> sources;
  std::string dest_dir;
  TransferMode mode = TransferMode::Copy;
  ChannelPtr channel;
  CancelFlag cancel;
};

// Runs the job to its end: it leaves the registry, then sends "done" or "failed". The job
// runs on a strand of its own (see transfer_launch): the files it copies at once share its
// progress.
asio::awaitable<void> transfer_run(TransferJob job);
// Starts transfer_run as a task of its own on the runtime, not awaited.
void transfer_launch(TransferJob job);

// The copy pass: every source scanned, then copied item by item into a free name in `dest`;
// in mode move each source is removed once its copy is complete and on disk. Answers the
// paths the sources have in `dest`, in their order.
asio::awaitable<Result<std::vector<std::string>>> transfer_copy(const std::vector<std::string>& sources,
                                                                const std::string& dest, const Endpoint& from,
                                                                const Endpoint& to, TransferMode mode,
                                                                JobProgress& p);

// A seam for tests: called on the job's task once a file's bytes are copied, before the file
// is checked and given its name, with the source file's path.
struct TransferHooks {
  std::function<void(const std::string& source)> file_copied;
};
TransferHooks& transfer_hooks();

// The size of the chunk a file copy reads and writes in turn.
inline constexpr std::size_t kTransferChunk = 262144;

}  // namespace tv
