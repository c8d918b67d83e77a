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

namespace {

// Text moved into the answer when it is valid UTF-8 already (nearly always): a listing of a
// large folder holds hundreds of thousands of names and paths.
Json text(std::string&& s) {
  if (is_valid_utf8(s)) return Json(std::move(s));
  return Json(to_valid_utf8(s));
}

Json kind_text(EntryKind k) { return Json(std::string(entry_kind_name(k))); }

// An object built member by member in its fixed key order, without the key look-up that
// ordered_json's operator[] makes for every member.
struct ObjectBuilder {
  Json j = Json(Json::value_t::object);
  std::vector<Json::object_t::value_type>& items =
      static_cast<std::vector<Json::object_t::value_type>&>(j.get_ref<Json::object_t&>());
  explicit ObjectBuilder(std::size_t n) { items.reserve(n); }
  ObjectBuilder& add(const char* key, Json v) {
    items.emplace_back(key, std::move(v));
    return *this;
  }
};

Json entry_json(DirEntry&& e) {
  ObjectBuilder o(10);
  o.add("name", text(std::move(e.name)))
      .add("path", text(std::move(e.path)))
      .add("kind", kind_text(e.kind))
      .add("size", e.size)
      .add("modified", e.modified ? Json(*e.modified) : Json(nullptr))
      .add("hidden", e.hidden)
      .add("readonly", e.readonly)
      .add("mode", e.mode ? Json(*e.mode) : Json(nullptr))
      .add("linkTarget", e.link_target ? text(std::move(*e.link_target)) : Json(nullptr))
      .add("targetKind", e.target_kind ? kind_text(*e.target_kind) : Json(nullptr));
  return std::move(o.j);
}

}  // namespace

Json listing_json(DirListing l) {
  Json entries = Json::array();
  auto& items = entries.get_ref<Json::array_t&>();
  items.reserve(l.entries.size());
  for (auto& e : l.entries) items.push_back(entry_json(std::move(e)));
  ObjectBuilder o(3);
  o.add("path", text(std::move(l.path)))
      .add("parent", l.parent ? text(std::move(*l.parent)) : Json(nullptr))
      .add("entries", std::move(entries));
  return std::move(o.j);
}

}  // namespace tv
