#include "sync/engine/mirror.hpp"

#include <mutex>
#include <optional>

#include "app/files.hpp"
#include "app/text.hpp"
#include "sync/api/wire.hpp"

namespace tv {
namespace {

constexpr const char* kFile = "remote.json";

// The last text of each folder's remote.json read or written here, with the mirror it holds. The
// mirror is read for every pass and for an item's status after a policy change, and parsing one
// of thousands of items takes tens of milliseconds where reading and comparing its text takes a
// fraction of one. The file is read every time all the same (a second copy of this program may
// have written it), and only the very same text is taken as read before.
struct ReadBefore {
  std::string text;
  Mirror mirror;
};
struct ReadCache {
  std::mutex mu;
  std::map<std::filesystem::path, ReadBefore> files;
};
// Never destroyed: a pass still running on the runtime's threads as the process exits writes to it.
ReadCache& read_cache() {
  static ReadCache* cache = new ReadCache;
  return *cache;
}

std::optional<Mirror> read_before_as(const std::filesystem::path& path, const std::string& text) {
  auto& c = read_cache();
  std::lock_guard lock(c.mu);
  auto it = c.files.find(path);
  if (it == c.files.end() || it->second.text != text) return std::nullopt;
  return it->second.mirror;
}

void keep_read(const std::filesystem::path& path, std::string text, const Mirror& mirror) {
  auto& c = read_cache();
  std::lock_guard lock(c.mu);
  c.files[path] = ReadBefore{std::move(text), mirror};
}

void forget_read(const std::filesystem::path& path) {
  auto& c = read_cache();
  std::lock_guard lock(c.mu);
  c.files.erase(path);
}

// The text of what did not fit; empty when the document has the mirror's shape.
std::string mirror_from_json(const Json& j, Mirror& out) {
  if (!j.is_object()) return "expected an object";
  Mirror m;
  if (!wire::u32(j, "version", m.version, false)) return "invalid `version`";
  if (!wire::text(j, "vaultId", m.vaultId, false)) return "invalid `vaultId`";
  if (!wire::i64(j, "cursor", m.cursor, false)) return "invalid `cursor`";
  if (auto it = j.find("items"); it != j.end()) {
    if (!it->is_object()) return "invalid `items`";
    for (const auto& [id, v] : it->items()) {
      if (!v.is_object()) return "item " + id + ": expected an object";
      RemoteBlob b;
      if (!wire::i64(v, "revision", b.revision, true) || !wire::i64(v, "seq", b.seq, false) ||
          !wire::boolean(v, "deleted", b.deleted) || !wire::u32(v, "keyVersion", b.keyVersion, false) ||
          !wire::bytes(v, "ciphertext", b.ciphertext) || !wire::text(v, "deviceId", b.deviceId, false))
        return "item " + id + ": invalid field";
      m.items[id] = std::move(b);
    }
  }
  out = std::move(m);
  return {};
}

}  // namespace

Json mirror_to_json(const Mirror& m) {
  Json j = Json::object();
  j["version"] = m.version;
  j["vaultId"] = m.vaultId;
  j["cursor"] = m.cursor;
  Json items = Json::object();
  for (const auto& [id, b] : m.items) {
    Json e = Json::object();
    e["revision"] = b.revision;
    e["seq"] = b.seq;
    e["deleted"] = b.deleted;
    e["keyVersion"] = b.keyVersion;
    e["ciphertext"] = serialize_base64(b.ciphertext);
    e["deviceId"] = b.deviceId;
    json_append_new_member(items, id, std::move(e));
  }
  j["items"] = std::move(items);
  return j;
}

Result<Mirror> mirror_read(const std::filesystem::path& folder, const std::string& vault_id) {
  const auto path = folder / kFile;
  TV_TRY(MaybeFile file, read_file_if_exists(path));
  Mirror m;
  if (file.exists) {
    if (auto known = read_before_as(path, file.bytes)) {
      m = std::move(*known);
    } else {
      JsonRead read = json_read(file.bytes);
      if (!read) return AppError::other(path_text(path) + ": " + read.error);
      if (auto why = mirror_from_json(*read.value, m); !why.empty()) return AppError::other(path_text(path) + ": " + why);
      keep_read(path, std::move(file.bytes), m);
    }
  }
  if (m.vaultId != vault_id) {
    Mirror fresh;
    fresh.vaultId = vault_id;
    return fresh;
  }
  return m;
}

Status mirror_write(Mirror& mirror, const std::filesystem::path& folder) {
  mirror.version = 1;
  TV_CHECK(ensure_private_dir(folder));
  const auto path = folder / kFile;
  std::string text = json_pretty(mirror_to_json(mirror));
  Status written = write_file_atomic(path, text, 0600);
  if (written) keep_read(path, std::move(text), mirror);
  else forget_read(path);
  return written;
}

void mirror_upsert(Mirror& mirror, const WireItem& item) {
  auto it = mirror.items.find(item.itemId);
  if (it != mirror.items.end() && it->second.revision > item.revision) return;
  RemoteBlob b{item.revision, item.seq, item.deleted, item.keyVersion, item.deleted ? std::string() : item.ciphertext,
               item.deviceId};
  mirror.items[item.itemId] = std::move(b);
}

void mirror_file_remove(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(folder / kFile, ec);
  forget_read(folder / kFile);
}

}  // namespace tv
