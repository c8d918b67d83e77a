#pragma once
// File helpers shared by every subsystem: private folders, atomic writes, backups, reads.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "app/result.hpp"

namespace tv {

namespace fs = std::filesystem;

// Creates a missing folder with mode 0700 (its missing parents 0777 before the umask). An
// existing folder is left alone.
Status ensure_private_dir(const fs::path& dir);
// Sets permission bits exactly (follows links).
Status set_mode(const fs::path& p, mode_t mode);
// Replaces the file so that a reader sees the old or the new content, never a part.
// A symbolic link at the path is followed: its target is replaced in the target's folder.
Status write_file_atomic(const fs::path& p, std::string_view bytes, mode_t mode);
// Copies `file` into folder/".ovd-backup" as prefix + 15-digit time; keeps the newest 20.
Result<fs::path> backup_copy(const fs::path& file, const fs::path& folder, std::string_view prefix);
// The same for bytes already read (the version a caller checked, not whatever the file holds now).
Result<fs::path> backup_bytes(std::string_view content, const fs::path& folder, std::string_view prefix);
// Replaces the file only while it holds exactly `expected` (none: while it does not exist), for a
// writer that shares the file with other programs. The new bytes go to a temporary file; the
// file is compared once more right before an atomic exchange, and what the exchange took out is
// compared too. A file that changed is kind `conflict` (naming the path) and keeps
// the other program's bytes: should a save land between the last comparison and the exchange, it
// is put back, and whatever this call took out that was neither `expected` nor its own bytes is
// handed to `keep` (a backup) before it is let go. A symbolic link is followed as in
// write_file_atomic.
Status replace_file_if_unchanged(const fs::path& p, const std::optional<std::string>& expected, std::string_view bytes,
                                 mode_t mode, const std::function<Status(const fs::path&)>& keep);

// Whole file. Kind notFound when missing.
Result<std::string> read_file(const fs::path& p);
// Whole file, or nullopt-equivalent empty flag when it does not exist.
struct MaybeFile {
  bool exists = false;
  std::string bytes;
};
Result<MaybeFile> read_file_if_exists(const fs::path& p);

// The temporary name write_file_atomic uses for a target name (exposed for tests).
std::string atomic_temp_name(std::string_view file_name, unsigned long long counter);

}  // namespace tv
