#pragma once
// log.json of the per-user sync folder and the in-memory form of the sync log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

enum class SyncLogLevel : std::uint8_t { Info, Warn, Error };
std::string_view sync_log_level_text(SyncLogLevel level);
std::optional<SyncLogLevel> sync_log_level_from_text(std::string_view text);

struct SyncLogEntry {
  std::int64_t at = 0;  // ms since the epoch
  SyncLogLevel level = SyncLogLevel::Info;
  std::string message;
  bool operator==(const SyncLogEntry&) const = default;
};

// The log keeps the newest this many entries.
inline constexpr std::size_t kSyncLogMaxEntries = 500;

// The entries of the folder's log.json, oldest first. Never fails: a missing or unreadable file
// or invalid JSON gives an empty log; an entry that does not read is skipped on its own.
std::vector<SyncLogEntry> log_file_from_json(const std::filesystem::path& folder);
// Makes the folder private and replaces log.json atomically (mode 0600).
Status sync_log_write(const std::filesystem::path& folder, const std::vector<SyncLogEntry>& entries);
// Appends an entry stamped now and trims the list to the newest 500.
void sync_log_push(std::vector<SyncLogEntry>& log, SyncLogLevel level, std::string message);

// {"at", "level", "message"}; the array form is the answer of the log command and log.json's
// "entries".
Json sync_log_entry_json(const SyncLogEntry& e);
Json sync_log_json(const std::vector<SyncLogEntry>& entries);

}  // namespace tv
