#pragma once
// One entry of a source's scan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv {

// The names leading from a scanned source down to one of its items; empty for the source.
using Components = std::vector<std::string>;

enum class ItemKind { Directory, File, Symlink };

// What a file looked like at one moment: enough to tell that it has been written since.
// Modification times are nanoseconds on this machine and whole seconds from a server.
struct FileStamp {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ns;
  bool operator==(const FileStamp&) const = default;
};

struct TransferItem {
  ItemKind kind = ItemKind::File;
  std::uint64_t size = 0;              // files only
  std::optional<std::uint32_t> mode;   // permission bits as the scan saw them, when known
  std::optional<std::int64_t> mtime_ns;  // files only, when known
  Components components;

  FileStamp stamp() const { return FileStamp{size, mtime_ns}; }
};

}  // namespace tv
