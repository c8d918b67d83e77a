#pragma once
// The directory listing record shared by the local and the SFTP file commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"

namespace tv {

enum class EntryKind { File, Directory, Symlink, Other };

std::string_view entry_kind_name(EntryKind k);

struct DirEntry {
  std::string name;
  std::string path;
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // milliseconds since the UNIX epoch
  bool hidden = false;
  bool readonly = false;
  std::optional<std::uint32_t> mode;     // mode & 07777
  std::optional<std::string> link_target;
  std::optional<EntryKind> target_kind;
};

struct DirListing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<DirEntry> entries;
};

// Folders (and links to folders) first, then by the lower-cased name compared byte by byte;
// entries with equal keys keep the order they were read in.
void listing_sort(std::vector<DirEntry>& entries);

// The record as the commands answer it, written straight from the entries as compact JSON (no
// tree of it is built): keys in their fixed order, absent values as null, names that are not
// UTF-8 with U+FFFD.
JsonText listing_json(const DirListing& l);

// True when the name begins with ".".
bool name_is_hidden(std::string_view name);

}  // namespace tv
