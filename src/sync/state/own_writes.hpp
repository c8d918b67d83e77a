#pragma once
// The table of files the sync wrote itself: path -> SHA-256 of the bytes last written there. The
// writers fill it; the file watcher compares a changed file's content with it, so the program's
// own writes wake no pass while a later edit by the user does.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

class OwnWrites {
 public:
  // Remembers `bytes` as the content last written to `path` (replacing an earlier entry).
  void note(const std::filesystem::path& path, std::string_view bytes);
  // The remembered hash of `path`, if any.
  std::optional<std::string> lookup(const std::filesystem::path& path) const;
  // Whether `path` still holds exactly what the sync last wrote there (false when it cannot
  // be read or was never written by the sync).
  bool is_own(const std::filesystem::path& path) const;

  // The form a path is remembered under: its parent folder made canonical (the path unchanged
  // when that fails), so the writer's and the watcher's spellings of one file meet.
  static std::string key(const std::filesystem::path& path);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> hashes_;
};

// The writers' form: remembers what was just written to `path`.
void sync_note_own_write(OwnWrites& own, const std::filesystem::path& path, std::string_view bytes);

}  // namespace tv
