/*
 * Encodes journal entries as lines of text, appends them to the journal file and replays them into
 * a StateFile. An append joins its entries into one buffer and writes that at the end of the file;
 * the fold splits the file at line feeds and applies the lines in file order, which decides the
 * outcome when an id occurs more than once. Pending uploads and noted writes are not part of
 * state.json, so the reset has to carry them over. It drops accepted entries, so it may run only
 * once state.json holds their records.
 */
#include "sync/state/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/files.hpp"
#include "app/test_hold.hpp"

namespace tv {

namespace fs = std::filesystem;

namespace {

std::string_view op_text(JournalOp op) {
  switch (op) {
    case JournalOp::Sent: return "sent";
    case JournalOp::Accepted: return "accepted";
    case JournalOp::Writing: return "writing";
  }
  return "accepted";
}

// The compact form keeps an entry on one line, which the fold relies on when it splits the file at
// LF.
std::string entry_line(const JournalEntry& e) {
  Json j = Json::object();
  j["op"] = std::string(op_text(e.op));
  j["id"] = e.id;
  j["record"] = state_record_json(e.record);
  if (e.op == JournalOp::Writing) j["hash"] = e.hash;
  return json_compact(j) + "\n";
}

// False for a line that is not a JSON object, lacks a member or has an unknown op. `out` may be
// half filled by then, so the fold passes a fresh entry for each line.
bool entry_from_line(std::string_view line, JournalEntry& out) {
  JsonRead parsed = json_read(line);
  if (!parsed || !parsed.value->is_object()) return false;
  const Json& j = *parsed.value;
  auto op = j.find("op");
  auto id = j.find("id");
  auto rec = j.find("record");
  if (op == j.end() || id == j.end() || rec == j.end() || !op->is_string() || !id->is_string()) return false;
  if (*op == "sent") out.op = JournalOp::Sent;
  else if (*op == "accepted") out.op = JournalOp::Accepted;
  else if (*op == "writing") out.op = JournalOp::Writing;
  else return false;
  out.id = id->get<std::string>();
  if (out.op == JournalOp::Writing) {
    auto hash = j.find("hash");
    if (hash == j.end() || !hash->is_string()) return false;
    out.hash = hash->get<std::string>();
  }
  return state_record_from_json(*rec, out.record, "record").empty();
}

void apply(StateFile& state, const JournalEntry& e) {
  switch (e.op) {
    case JournalOp::Sent: state.pending[e.id] = e.record; break;
    case JournalOp::Writing: state.writes[e.id] = LocalWriteNote{e.record, e.hash}; break;
    // Settles the id: a sent entry at revision 5 followed by an accepted one leaves the record at
    // 5 and nothing pending. In the reverse order the upload stays pending, so an upload's base
    // has to come before its sent entry.
    case JournalOp::Accepted:
      state.records[e.id] = e.record;
      state.pending.erase(e.id);
      state.writes.erase(e.id);
      break;
  }
}

}  // namespace

fs::path state_journal_path(const fs::path& folder) { return folder / "state.journal"; }

Status state_journal_append(const fs::path& folder, const std::vector<JournalEntry>& entries, bool flush) {
  if (entries.empty()) return {};
  test_hold_point("journal");
  TV_CHECK(ensure_private_dir(folder));
  const fs::path path = state_journal_path(folder);
  std::string bytes;
  for (const auto& e : entries) bytes += entry_line(e);
  // Asked before the open, because O_CREAT makes the file exist either way.
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return AppError::io(path, errno);
  // A journal whose last append was cut short ends inside a line: this append starts a new one,
  // so that only the torn line is lost.
  struct stat st {};
  // Starts as LF so that an empty file, or a last byte that cannot be read, adds no separator.
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    bytes.insert(bytes.begin(), '\n');
  }
  std::size_t done = 0;
  // A write may take only part of the buffer: if 120 of 300 bytes go out, the next round starts at
  // byte 120.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close, which may change errno; a write of 0 bytes sets no errno and is
      // reported as EIO.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return AppError::io(path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (flush && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return AppError::io(path, err);
  }
  ::close(fd);
  if (flush && !existed) {
    // The folder's entry of a new journal must outlive a crash of the machine too.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}

Status state_journal_fold(const fs::path& folder, StateFile& state) {
  TV_TRY(MaybeFile file, read_file_if_exists(state_journal_path(folder)));
  if (!file.exists) return {};
  std::string_view rest = file.bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Without a final LF the rest of the file is the last line, and the loop ends after it.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    JournalEntry e;
    if (entry_from_line(line, e)) apply(state, e);
    else ++state.journalUnreadable;
  }
  return {};
}

Status state_journal_reset(const fs::path& folder, const StateFile& state) {
  const fs::path path = state_journal_path(folder);
  if (state.pending.empty() && state.writes.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return AppError::io(path, errno);
    return {};
  }
  std::string bytes;
  for (const auto& [id, rec] : state.pending) bytes += entry_line(JournalEntry{JournalOp::Sent, id, rec, {}});
  for (const auto& [id, note] : state.writes) {
    bytes += entry_line(JournalEntry{JournalOp::Writing, id, note.record, note.hash});
  }
  return write_file_atomic(path, bytes, 0600);
}

}  // namespace tv
