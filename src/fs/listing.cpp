#include "fs/listing.hpp"

#include <algorithm>
#include <numeric>

#include "app/text.hpp"

namespace tv {

std::string_view entry_kind_name(EntryKind k) {
  switch (k) {
    case EntryKind::File: return "file";
    case EntryKind::Directory: return "directory";
    case EntryKind::Symlink: return "symlink";
    case EntryKind::Other: return "other";
  }
  return "other";
}

void listing_sort(std::vector<DirEntry>& entries) {
  struct Key {
    bool not_folder;
    std::string lower;
  };
  // Keys are computed once per entry, not at every comparison.
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) {
    const bool folder = e.kind == EntryKind::Directory || e.target_kind == EntryKind::Directory;
    keys.push_back({!folder, to_lower_unicode(e.name)});
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a].not_folder != keys[b].not_folder) return !keys[a].not_folder;
    return keys[a].lower < keys[b].lower;  // std::string compares bytes as unsigned char
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (auto i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

bool name_is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

Json dir_entry_json(const DirEntry& e) {
  Json j = Json::object();
  j["name"] = to_valid_utf8(e.name);
  j["path"] = to_valid_utf8(e.path);
  j["kind"] = std::string(entry_kind_name(e.kind));
  j["size"] = e.size;
  j["modified"] = e.modified ? Json(*e.modified) : Json(nullptr);
  j["hidden"] = e.hidden;
  j["readonly"] = e.readonly;
  j["mode"] = e.mode ? Json(*e.mode) : Json(nullptr);
  j["linkTarget"] = e.link_target ? Json(to_valid_utf8(*e.link_target)) : Json(nullptr);
  j["targetKind"] = e.target_kind ? Json(std::string(entry_kind_name(*e.target_kind))) : Json(nullptr);
  return j;
}

Json listing_json(const DirListing& l) {
  Json j = Json::object();
  j["path"] = to_valid_utf8(l.path);
  j["parent"] = l.parent ? Json(to_valid_utf8(*l.parent)) : Json(nullptr);
  Json entries = Json::array();
  for (const auto& e : l.entries) entries.push_back(dir_entry_json(e));
  j["entries"] = std::move(entries);
  return j;
}

}  // namespace tv
