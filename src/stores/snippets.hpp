#pragma once
// The snippets store: saved shell commands in snippets.json, guarded by snippets_lock().

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

inline constexpr std::size_t kMaxSnippets = 1000;
inline constexpr std::size_t kMaxSnippetName = 100;
inline constexpr std::size_t kMaxSnippetCommand = 10000;
inline constexpr std::size_t kMaxSnippetDescription = 1000;
inline constexpr std::size_t kMaxSnippetHosts = 200;

struct Snippet {
  std::string id;
  std::string name;
  std::string command;
  std::string description;
  std::vector<std::string> hosts;
  std::int64_t updatedAt = 0;
  bool operator==(const Snippet&) const = default;
};

std::filesystem::path snippets_path(const std::filesystem::path& folder);

// Reads snippets.json in `folder`; a missing file is the empty list. The caller holds
// snippets_lock(). Values are not validated.
Result<std::vector<Snippet>> snippets_read(const std::filesystem::path& folder);
// snippets_read under snippets_lock().
Result<std::vector<Snippet>> snippets_load(const std::filesystem::path& folder);
// Writes {version 1, snippets} to `path` (the file itself). The caller holds snippets_lock().
Status snippets_write(const std::filesystem::path& path, const std::vector<Snippet>& list);

// Checks and normalises a snippet; the result carries `id` and updatedAt = now. Kind
// invalidName on the first rule that fails. Does not look at the id.
Result<Snippet> snippet_validate(Snippet snippet, std::string id);

// The answer form: an array of {id, name, command, description, hosts, updatedAt}.
Json snippets_json(const std::vector<Snippet>& list);
std::string snippets_to_json(const std::vector<Snippet>& list);
Json snippet_json(const Snippet& s);

// Reads a snippet record (an object, or an array of its members in order); the empty text on
// success, else the fault prefixed with `where`.
std::string snippet_from_json(const Json& j, Snippet& out, std::string_view where);
// For command arguments: throws std::invalid_argument with the fault.
void from_json(const Json& j, Snippet& s);

// The bodies of snippets_save and snippets_delete: read-modify-write under snippets_lock().
Result<std::vector<Snippet>> snippets_save_at(const std::filesystem::path& folder, Snippet snippet);
Result<std::vector<Snippet>> snippets_delete_at(const std::filesystem::path& folder, const std::string& id);

}  // namespace tv
