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

struct TransferItem {
  ItemKind kind = ItemKind::File;
  std::uint64_t size = 0;              // files only
  std::optional<std::uint32_t> mode;   // permission bits as the scan saw them, when known
  Components components;
};

}  // namespace tv
