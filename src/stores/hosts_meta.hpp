#pragma once
// The host metadata document (hosts-meta.json): per-host metadata keyed by SSH alias and the host
// groups, guarded by hosts_meta_lock().

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

inline constexpr std::size_t kMaxHosts = 5000;
inline constexpr std::size_t kMaxHostGroups = 200;
inline constexpr std::size_t kMaxTags = 32;
inline constexpr std::size_t kMaxTagLength = 32;
inline constexpr std::size_t kMaxNotes = 4000;
inline constexpr std::size_t kMaxGroupName = 64;

struct HostMeta {
  std::optional<std::string> group;
  std::vector<std::string> tags;
  std::optional<std::string> os;
  std::optional<std::string> color;
  std::optional<std::string> terminalTheme;
  std::string notes;
  bool operator==(const HostMeta&) const = default;
};

struct HostGroup {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const HostGroup&) const = default;
};

struct HostsMeta {
  // Ordered by byte-wise comparison of the alias.
  std::map<std::string, HostMeta> hosts;
  std::vector<HostGroup> groups;
  std::int64_t updatedAt = 0;
  bool operator==(const HostsMeta&) const = default;
};

// The argument of hosts_meta_set_groups.
struct HostGroupList {
  std::vector<HostGroup> groups;
};

std::filesystem::path hosts_meta_path(const std::filesystem::path& folder);

// Reads hosts-meta.json in `folder`; a missing file is the empty document. Takes no lock: a
// caller about to change the file holds hosts_meta_lock(). Values are not validated.
Result<HostsMeta> hosts_meta_read(const std::filesystem::path& folder);
// hosts_meta_read under hosts_meta_lock().
Result<HostsMeta> hosts_meta_load(const std::filesystem::path& folder);
// Writes the document unchanged (its own updatedAt) to `path`. The caller holds the lock.
Status hosts_meta_write(const std::filesystem::path& path, const HostsMeta& doc);

// The answer form: {hosts, groups, updatedAt}, absent optionals as null.
Json hosts_meta_json(const HostsMeta& doc);
std::string hosts_meta_to_json(const HostsMeta& doc);
Json host_meta_json(const HostMeta& m);
Json host_group_json(const HostGroup& g);

// Key matchers (exact, case-sensitive): the member's field number, or the "ignored" number.
int hosts_meta_field_match(std::string_view key);  // hosts 0, groups 1, updatedAt 2, else 3
int host_meta_field_match(std::string_view key);   // group 0 .. notes 5, else 6
int host_group_field_match(std::string_view key);  // id 0, name 1, color 2, else 3

// Readers of one host object and one group object (also used for command arguments and by the
// sync engine); the empty text or the fault prefixed with `where`.
std::string host_meta_from_json(const Json& j, HostMeta& out, std::string_view where);
std::string host_group_from_json(const Json& j, HostGroup& out, std::string_view where);
// Reads a whole document's members (top object, without the file frame).
std::string hosts_meta_from_json(const Json& j, HostsMeta& out);
// The reader options of the document: a repeated alias inside `hosts` is allowed (the later wins).
const JsonReadOptions& hosts_meta_read_options();

// For command arguments: throw std::invalid_argument with the fault.
void from_json(const Json& j, HostMeta& m);
void from_json(const Json& j, HostGroup& g);
void from_json(const Json& j, HostGroupList& list);

// The bodies of hosts_meta_set_host and hosts_meta_set_groups (read-modify-write under the lock).
Result<HostsMeta> hosts_meta_set_host_at(const std::filesystem::path& folder, std::string_view alias,
                                         std::optional<HostMeta> meta);
Result<HostsMeta> hosts_meta_set_groups_at(const std::filesystem::path& folder, std::vector<HostGroup> groups);

}  // namespace tv
