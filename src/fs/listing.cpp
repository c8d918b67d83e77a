#include "fs/listing.hpp"

#include <algorithm>
#include <numeric>

#include "app/json.hpp"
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

void write_kind(JsonWriter& w, const std::optional<EntryKind>& k) {
  if (k) {
    w.string(entry_kind_name(*k));
  } else {
    w.null();
  }
}

// Names and paths as they are when they are UTF-8 (nearly always); otherwise each byte that
// is not part of a valid sequence becomes U+FFFD, as every path a command answers.
void write_text(JsonWriter& w, std::string_view s) {
  if (is_valid_utf8(s)) {
    w.string(s);
  } else {
    w.string(to_valid_utf8(s));
  }
}

void write_optional_text(JsonWriter& w, const std::optional<std::string>& s) {
  if (s) {
    write_text(w, *s);
  } else {
    w.null();
  }
}

// Each entry's keys and punctuation, beside its names and numbers: enough room for nearly
// every listing to be written without the text growing.
constexpr std::size_t kEntryOverhead = 190;

}  // namespace

JsonText listing_json(const DirListing& l) {
  std::size_t size = 64 + 2 * l.path.size();
  for (const auto& e : l.entries) size += kEntryOverhead + e.name.size() + e.path.size() + (e.link_target ? e.link_target->size() : 0);
  JsonText out;
  out.text.reserve(size);
  JsonWriter w(out.text);
  w.begin_object().key("path");
  write_text(w, l.path);
  w.key("parent");
  write_optional_text(w, l.parent);
  w.key("entries").begin_array();
  for (const auto& e : l.entries) {
    w.begin_object().key("name");
    write_text(w, e.name);
    w.key("path");
    write_text(w, e.path);
    w.key("kind").string(entry_kind_name(e.kind));
    w.key("size").unsigned_integer(e.size).key("modified");
    if (e.modified) {
      w.integer(*e.modified);
    } else {
      w.null();
    }
    w.key("hidden").boolean(e.hidden).key("readonly").boolean(e.readonly).key("mode");
    if (e.mode) {
      w.unsigned_integer(*e.mode);
    } else {
      w.null();
    }
    w.key("linkTarget");
    write_optional_text(w, e.link_target);
    w.key("targetKind");
    write_kind(w, e.target_kind);
    w.end_object();
  }
  w.end_array().end_object();
  return out;
}

}  // namespace tv
