#pragma once
// Copies of folders that have not ended, recorded in the program's data folder before the
// copy's top folder is made. A copy that is killed, or cut from its server before it could take
// its parts away, leaves them inside the half-copied folder, where no later job into the
// destination would look; its record says where they are. Each record is locked by its job for
// as long as the job lives, so a record nobody holds belongs to a job that is over, in this
// program or in another copy of it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "fs/fd.hpp"

namespace tv {

// The place a record's folder is on: "local", or "sftp:" and the host alias of a session.
std::string unfinished_place(bool local, const std::string& alias);

// The record of one copy in progress: held until finish(), and let go (kept for a later job)
// when it goes without.
class UnfinishedCopy {
 public:
  // Records that a copy is about to be made at `top`; answers once the record is on disk and
  // held, before anything of the copy is made.
  static Result<std::unique_ptr<UnfinishedCopy>> begin(const std::string& place, const std::string& top);
  UnfinishedCopy(std::filesystem::path file, Fd lock) : file_(std::move(file)), lock_(std::move(lock)) {}
  // Nothing of the copy's own (its parts) is left behind: the record goes.
  void finish();

 private:
  std::filesystem::path file_;
  Fd lock_;
};

// A record whose job is over, locked by the caller while it looks through its folder.
struct AbandonedCopy {
  std::string top;
  std::filesystem::path file;
  Fd lock;
};
// The records of `place` that no living job holds. Records that can never lead anywhere (one
// torn before it was complete) are taken away on the way.
Result<std::vector<AbandonedCopy>> unfinished_abandoned(const std::string& place);
// True the first time this process finds the record: what it says is told once, not by every
// job that finds it while parts in its folder are still too recent to clear.
bool unfinished_first_found(const AbandonedCopy& a);
// The record's folder was looked through and holds nothing of the program's it can still clear.
void unfinished_forget(AbandonedCopy& a);

// The folder the records are kept in (for tests).
Result<std::filesystem::path> unfinished_dir();

}  // namespace tv
