#pragma once
// The journal beside state.json: what a pass learnt between two saves of state.json, kept so that
// a program killed mid-pass does not forget it. One JSON object per line, appended and flushed to
// disk as it happens:
//   {"op":"sent","id":…,"record":…}      an upload about to go out (the record it becomes if the
//                                           service stores it: its revision is base + 1)
//   {"op":"accepted","id":…,"record":…}  a revision the service stored, one written locally, or
//                                           the base of an upload (flushed with its sent entry)
//   {"op":"writing","id":…,"record":…,"hash":…}
//                                         a local write about to be made: the record the item has
//                                         once written, and the hash of the document written
// state_file_read folds the journal in (accepted records replace the item's record; sent ones
// become the state's pending uploads, writing ones its noted writes); state_file_write, once
// state.json is replaced, keeps in the journal only the pending uploads and noted writes.
// A line that does not read (torn by a kill or a full disk mid-append) costs that line alone:
// the fold passes over it and counts it, and the next append starts on a line of its own.

#include <filesystem>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "sync/state/state_file.hpp"

namespace tv {

enum class JournalOp : std::uint8_t { Sent, Accepted, Writing };

struct JournalEntry {
  JournalOp op = JournalOp::Accepted;
  std::string id;
  Record record;
  std::string hash;  // Writing: the record_base_hash of the document written
};

// "state.journal" in the folder.
std::filesystem::path state_journal_path(const std::filesystem::path& folder);
// Appends the entries: once it answers they outlive the program. `flush` makes them outlive the
// machine too (fsync); uploads about to go out and local writes about to be made are flushed,
// accepted revisions need not be: each follows a flushed sent or writing entry from which the
// next pass recognises the same revision by content (the service holds what was sent, the file
// holds what was written).
Status state_journal_append(const std::filesystem::path& folder, const std::vector<JournalEntry>& entries,
                            bool flush);
// Applies the journal to a state read from state.json; lines that do not read are passed over
// and counted in state.journalUnreadable.
Status state_journal_fold(const std::filesystem::path& folder, StateFile& state);
// After state.json was replaced: the journal holds only the state's pending uploads and noted
// writes (or is gone).
Status state_journal_reset(const std::filesystem::path& folder, const StateFile& state);

}  // namespace tv
