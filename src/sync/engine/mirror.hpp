#pragma once
// The remote mirror: this PC's copy of the account vault as the service holds it (every item's
// latest blob, revision, sequence number and deletion mark) and the feed cursor up to which the
// copy is complete, kept in remote.json of the user's sync folder. Ciphertext only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "app/json.hpp"
#include "app/result.hpp"
#include "sync/api/items.hpp"

namespace tv {

struct RemoteBlob {
  std::int64_t revision = 0;
  std::int64_t seq = 0;
  bool deleted = false;
  std::uint32_t keyVersion = 0;
  std::string ciphertext;
  std::string deviceId;
  bool operator==(const RemoteBlob&) const = default;
};

struct Mirror {
  std::uint32_t version = 0;
  std::string vaultId;
  std::int64_t cursor = 0;
  std::map<std::string, RemoteBlob> items;  // item id text -> blob, byte order
};

// The folder's mirror of that vault; a missing file, or one of another vault, gives a fresh one.
Result<Mirror> mirror_read(const std::filesystem::path& folder, const std::string& vault_id);
Status mirror_write(Mirror& mirror, const std::filesystem::path& folder);
// Stores a feed item unless the mirror already holds a newer revision of it.
void mirror_upsert(Mirror& mirror, const WireItem& item);
// Removes remote.json; every failure is ignored.
void mirror_file_remove(const std::filesystem::path& folder);

Json mirror_to_json(const Mirror& m);

}  // namespace tv
