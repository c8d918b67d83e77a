/*
 * Converts sync log entries to and from JSON, loads and saves them as log.json, and keeps the
 * in-memory list within its limit. Loading checks each entry separately and answers with a plain
 * vector; pushes then change that vector alone, and nothing reaches the disk until the whole list
 * is written again. The level texts are shared by both directions, so a new level needs a branch
 * in each of the two level functions.
 */
#include "sync/state/log_file.hpp"

#include "app/clock.hpp"
#include "app/files.hpp"
#include "stores/store_file.hpp"

namespace tv {

namespace fs = std::filesystem;

std::string_view sync_log_level_text(SyncLogLevel level) {
  switch (level) {
    case SyncLogLevel::Info: return "info";
    case SyncLogLevel::Warn: return "warn";
    case SyncLogLevel::Error: return "error";
  }
  return "info";
}

// The match is exact, so "Info" or an unknown word gives none, and the entry reader then drops
// that entry.
std::optional<SyncLogLevel> sync_log_level_from_text(std::string_view text) {
  if (text == "info") return SyncLogLevel::Info;
  if (text == "warn") return SyncLogLevel::Warn;
  if (text == "error") return SyncLogLevel::Error;
  return std::nullopt;
}

Json sync_log_entry_json(const SyncLogEntry& e) {
  Json j = Json::object();
  j["at"] = e.at;
  j["level"] = std::string(sync_log_level_text(e.level));
  j["message"] = e.message;
  return j;
}

Json sync_log_json(const std::vector<SyncLogEntry>& entries) {
  Json a = Json::array();
  for (const auto& e : entries) a.push_back(sync_log_entry_json(e));
  return a;
}

namespace {

// All three members must be present and of the right type; members with other names are ignored.
std::optional<SyncLogEntry> entry_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  SyncLogEntry e;
  bool at = false, level = false, message = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "at") {
      if (!store_json::i64(it.value(), e.at, "at").empty()) return std::nullopt;
      at = true;
    } else if (it.key() == "level") {
      // The type is tested first because get_ref throws on a value that is not a string.
      const auto l = it.value().is_string() ? sync_log_level_from_text(it.value().get_ref<const std::string&>())
                                            : std::nullopt;
      if (!l) return std::nullopt;
      e.level = *l;
      level = true;
    } else if (it.key() == "message") {
      if (!it.value().is_string()) return std::nullopt;
      e.message = it.value().get<std::string>();
      message = true;
    }
  }
  if (!at || !level || !message) return std::nullopt;
  return e;
}

}  // namespace

// No limit is applied here: a longer file is loaded whole and cut by the next push.
std::vector<SyncLogEntry> log_file_from_json(const fs::path& folder) {
  std::vector<SyncLogEntry> out;
  auto file = read_file_if_exists(folder / "log.json");
  if (!file || !file->exists) return out;
  JsonRead parsed = json_read(file->bytes);
  if (!parsed || !parsed.value->is_object()) return out;
  auto it = parsed.value->find("entries");
  if (it == parsed.value->end() || !it->is_array()) return out;
  out.reserve(it->size());
  // One damaged entry costs only itself: the rest of the history stays readable.
  for (const auto& v : *it) {
    if (auto e = entry_from_json(v)) out.push_back(std::move(*e));
  }
  return out;
}

Status sync_log_write(const fs::path& folder, const std::vector<SyncLogEntry>& entries) {
  TV_CHECK(ensure_private_dir(folder));
  Json j = Json::object();
  j["entries"] = sync_log_json(entries);
  return write_file_atomic(folder / "log.json", json_pretty(j), 0600);
}

void sync_log_push(std::vector<SyncLogEntry>& log, SyncLogLevel level, std::string message) {
  log.push_back(SyncLogEntry{now_ms(), level, std::move(message)});
  // The oldest entries sit at the front. With 620 entries loaded, a push makes 621 and the first
  // 121 are erased.
  if (log.size() > kSyncLogMaxEntries) {
    log.erase(log.begin(), log.begin() + static_cast<long>(log.size() - kSyncLogMaxEntries));
  }
}

}  // namespace tv
