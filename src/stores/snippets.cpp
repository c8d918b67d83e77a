/*
 * Keeps the saved snippets as one JSON list that is read whole, changed in memory and written back
 * whole. A save or delete holds snippets_lock() from the read to the write and then returns the
 * new list. Both call snippets_read rather than snippets_load, which would lock the same
 * non-re-entrant mutex again. Reading checks only JSON types; the length and character rules are
 * applied in snippet_validate to the snippet being saved. A stored entry that breaks those rules
 * therefore still loads, and is written back as it stands when another one changes.
 */
#include "app/uuid.hpp"
#include "stores/snippets.hpp"

#include <mutex>
#include <stdexcept>

#include "app/clock.hpp"
#include "app/text.hpp"
#include "stores/locks.hpp"
#include "stores/store_file.hpp"
#include "stores/validators.hpp"

namespace tv {

namespace sj = store_json;

std::filesystem::path snippets_path(const std::filesystem::path& folder) { return folder / "snippets.json"; }

std::string snippet_from_json(const Json& j, Snippet& out, std::string_view where) {
  // Filled locally and moved to `out` at the end, so a fault leaves the caller's snippet
  // untouched.
  Snippet s;
  // The order of the names fixes both the switch indexes and the array form: ["a1", "list"] sets
  // id and name and leaves the rest at their defaults. Reordering them changes what an array
  // means.
  std::string err = sj::record(
      j, {"id", "name", "command", "description", "hosts", "updatedAt"}, "struct Snippet", true, where,
      [&](std::size_t i, const Json& v, const std::string& at) -> std::string {
        switch (i) {
          case 0: return sj::text(v, s.id, at);
          case 1: return sj::text(v, s.name, at);
          case 2: return sj::text(v, s.command, at);
          case 3: return sj::text(v, s.description, at);
          case 4: return sj::text_list(v, s.hosts, at);
          default: return sj::i64(v, s.updatedAt, at);
        }
      });
  if (!err.empty()) return err;
  out = std::move(s);
  return {};
}

void from_json(const Json& j, Snippet& s) {
  std::string err = snippet_from_json(j, s, "");
  if (!err.empty()) throw std::invalid_argument(err);
}

Result<std::vector<Snippet>> snippets_read(const std::filesystem::path& folder) {
  const auto path = snippets_path(folder);
  // A repeated key fails in the top object and in a snippet object; inside a skipped member it
  // is never looked at.
  static const JsonReadOptions options = [] {
    JsonReadOptions o;
    o.duplicates_allowed = [](const std::vector<std::string>& at, const std::string&) {
      return !(at.empty() || (at.size() == 1 && at[0] == "snippets"));
    };
    return o;
  }();
  TV_TRY(std::optional<Json> doc, store_file_read(path, options));
  std::vector<Snippet> list;
  if (!doc) return list;
  // The top must be an object, as the array form is off. `version` is not among the names, so it
  // is skipped without a check, and a file without `snippets` gives the empty list.
  std::string err = sj::record(*doc, {"snippets"}, "struct FileIn", false, "",
                               [&](std::size_t, const Json& v, const std::string& at) -> std::string {
                                 if (!v.is_array()) {
                                   return sj::type_fault(at, v, "a sequence");
                                 }
                                 std::vector<Snippet> out;
                                 out.reserve(v.size());
                                 for (std::size_t i = 0; i < v.size(); ++i) {
                                   Snippet s;
                                   // The location grows with each level, so a wrong name in the
                                   // third entry is reported at "snippets[2].name".
                                   std::string e = snippet_from_json(v[i], s, sj::element_path(at, i));
                                   if (!e.empty()) return e;
                                   out.push_back(std::move(s));
                                 }
                                 list = std::move(out);
                                 return {};
                               });
  if (!err.empty()) return store_parse_error(path, err);
  return list;
}

Result<std::vector<Snippet>> snippets_load(const std::filesystem::path& folder) {
  std::lock_guard lock(snippets_lock());
  return snippets_read(folder);
}

Json snippet_json(const Snippet& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["command"] = s.command;
  j["description"] = s.description;
  // Set before the loop so that a snippet without hosts is written as [] and not left out.
  j["hosts"] = Json::array();
  for (const auto& h : s.hosts) j["hosts"].push_back(h);
  j["updatedAt"] = s.updatedAt;
  return j;
}

Json snippets_json(const std::vector<Snippet>& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(snippet_json(s));
  return a;
}

std::string snippets_to_json(const std::vector<Snippet>& list) { return json_compact(snippets_json(list)); }

Status snippets_write(const std::filesystem::path& path, const std::vector<Snippet>& list) {
  Json members = Json::object();
  members["snippets"] = snippets_json(list);
  return store_file_write(path, members);
}

Result<Snippet> snippet_validate(Snippet snippet, std::string id) {
  Snippet out;
  out.id = std::move(id);

  out.name = trim_unicode(snippet.name);
  if (out.name.empty() || utf8_length(out.name) > kMaxSnippetName || has_control_chars(out.name)) {
    return invalid_name_error("snippet name: 1–100 characters, no control characters");
  }

  out.command = crlf_to_lf(snippet.command);
  // Trimming serves only the blank test; the stored command keeps its leading and trailing white
  // space.
  if (trim_unicode(out.command).empty() || utf8_length(out.command) > kMaxSnippetCommand ||
      has_control_chars_multiline(out.command)) {
    return invalid_name_error("snippet command: up to 10000 characters, no control characters");
  }

  out.description = crlf_to_lf(trim_unicode(snippet.description));
  if (utf8_length(out.description) > kMaxSnippetDescription || has_control_chars_multiline(out.description)) {
    return invalid_name_error("snippet description: up to 1000 characters");
  }

  for (const auto& given : snippet.hosts) {
    std::string alias = trim_unicode(given);
    if (alias.empty() || !is_valid_host_alias(alias)) return invalid_name_error("snippet host alias");
    bool seen = false;
    for (const auto& h : out.hosts) {
      if (h == alias) {
        seen = true;
        break;
      }
    }
    // The first occurrence keeps its place, and the limit below counts distinct aliases only.
    if (!seen) out.hosts.push_back(std::move(alias));
  }
  if (out.hosts.size() > kMaxSnippetHosts) return invalid_name_error("snippet hosts: at most 200");

  out.updatedAt = now_ms();
  return out;
}

// An empty id adds a snippet at the end under a new UUID; any other id must match a stored one,
// which is replaced in place so the list order stays.
Result<std::vector<Snippet>> snippets_save_at(const std::filesystem::path& folder, Snippet snippet) {
  std::lock_guard lock(snippets_lock());
  TV_TRY(std::vector<Snippet> list, snippets_read(folder));
  const std::string id = trim_unicode(snippet.id);
  if (id.empty()) {
    // Checked only when adding, so a full list of 1000 can still be edited.
    if (list.size() >= kMaxSnippets) return invalid_name_error("snippets: at most 1000");
    TV_TRY(Snippet added, snippet_validate(std::move(snippet), uuid_v4()));
    list.push_back(std::move(added));
  } else {
    if (!is_valid_store_id(id)) return invalid_name_error("snippet id");
    auto it = list.begin();
    while (it != list.end() && it->id != id) ++it;
    if (it == list.end()) return AppError::other("no snippet " + id);
    // `id` is a separate trimmed copy, so it stays usable although `snippet` is moved from in the
    // same call.
    TV_TRY(Snippet changed, snippet_validate(std::move(snippet), id));
    *it = std::move(changed);
  }
  TV_CHECK(snippets_write(snippets_path(folder), list));
  return list;
}

Result<std::vector<Snippet>> snippets_delete_at(const std::filesystem::path& folder, const std::string& id) {
  std::lock_guard lock(snippets_lock());
  TV_TRY(std::vector<Snippet> list, snippets_read(folder));
  // An unknown id removes nothing and is no error; the file is written all the same. Unlike in a
  // save, the id is compared without trimming.
  std::erase_if(list, [&](const Snippet& s) { return s.id == id; });
  TV_CHECK(snippets_write(snippets_path(folder), list));
  return list;
}

}  // namespace tv
