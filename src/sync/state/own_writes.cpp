/*
 * Keeps a mutex-guarded map from normalised path to content hash, and answers whether a file is
 * still the program's own write by hashing what is on disk now.
 */
#include "sync/state/own_writes.hpp"

#include "app/files.hpp"
#include "app/hash.hpp"

namespace tv {

std::string OwnWrites::key(const std::filesystem::path& path) {
  std::error_code ec;
  // Only the parent is resolved, so the file itself need not exist and a link in its last
  // component is not followed. A bare file name is resolved against the current folder.
  const auto parent = std::filesystem::canonical(path.parent_path().empty() ? "." : path.parent_path(), ec);
  if (ec) return path.native();
  return (parent / path.filename()).native();
}

void OwnWrites::note(const std::filesystem::path& path, std::string_view bytes) {
  std::string k = key(path);
  std::string h = sha256_hex(bytes);
  std::lock_guard lock(mu_);
  hashes_[std::move(k)] = std::move(h);
}

std::optional<std::string> OwnWrites::lookup(const std::filesystem::path& path) const {
  const std::string k = key(path);
  std::lock_guard lock(mu_);
  auto it = hashes_.find(k);
  if (it == hashes_.end()) return std::nullopt;
  return it->second;
}

bool OwnWrites::is_own(const std::filesystem::path& path) const {
  const auto remembered = lookup(path);
  if (!remembered) return false;
  // The file is read and hashed after lookup has released the lock, so slow disk access does not
  // hold up writers.
  auto content = read_file(path);
  return content && sha256_hex(*content) == *remembered;
}

void sync_note_own_write(OwnWrites& own, const std::filesystem::path& path, std::string_view bytes) {
  own.note(path, bytes);
}

}  // namespace tv
