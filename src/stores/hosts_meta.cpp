/*
 * Keeps the metadata of hosts and the list of host groups together in one JSON file. A read passes
 * from store_file_read through nested readers that return an empty string on success or an error
 * text naming the faulty place; a write rebuilds the whole document through the matching JSON
 * builders. Both change functions hold hosts_meta_lock from their read to their write, so that two
 * edits in this process cannot overwrite each other, and return the document they have just
 * written. Hosts refer to groups by id, and both changes take care of that link.
 */
#include "stores/hosts_meta.hpp"

#include <mutex>
#include <stdexcept>

#include "app/clock.hpp"
#include "app/params.hpp"
#include "app/text.hpp"
#include "stores/hosts_meta_validate.hpp"
#include "stores/locks.hpp"
#include "stores/store_file.hpp"
#include "stores/validators.hpp"

namespace tv {

namespace sj = store_json;

namespace {

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::filesystem::path hosts_meta_path(const std::filesystem::path& folder) { return folder / "hosts-meta.json"; }

// The numbers select the cases in hosts_meta_from_json and in the duplicate rule of
// hosts_meta_read_options, so a new key needs a look at both. 3 stands for an unknown key.
int hosts_meta_field_match(std::string_view key) {
  if (key == "hosts") return 0;
  if (key == "groups") return 1;
  if (key == "updatedAt") return 2;
  return 3;
}

// The numbers follow the key list and the switch in host_meta_from_json; keep all of them in the
// same order.
int host_meta_field_match(std::string_view key) {
  if (key == "group") return 0;
  if (key == "tags") return 1;
  if (key == "os") return 2;
  if (key == "color") return 3;
  if (key == "terminalTheme") return 4;
  if (key == "notes") return 5;
  return 6;
}

int host_group_field_match(std::string_view key) {
  if (key == "id") return 0;
  if (key == "name") return 1;
  if (key == "color") return 2;
  return 3;
}

// Fills a local value and moves it out only when the whole object was read, so a failure leaves
// `out` as it was. The switch relies on `i` being the key's position in the list passed to record:
// "tags" is 1, "notes" is 5 and falls to the default case.
std::string host_meta_from_json(const Json& j, HostMeta& out, std::string_view where) {
  HostMeta m;
  std::string err = sj::record(j, {"group", "tags", "os", "color", "terminalTheme", "notes"}, "struct HostMeta", true,
                               where, [&](std::size_t i, const Json& v, const std::string& at) -> std::string {
                                 switch (i) {
                                   case 0: return sj::optional_text(v, m.group, at);
                                   case 1: return sj::text_list(v, m.tags, at);
                                   case 2: return sj::optional_text(v, m.os, at);
                                   case 3: return sj::optional_text(v, m.color, at);
                                   case 4: return sj::optional_text(v, m.terminalTheme, at);
                                   default: return sj::text(v, m.notes, at);
                                 }
                               });
  if (!err.empty()) return err;
  out = std::move(m);
  return {};
}

std::string host_group_from_json(const Json& j, HostGroup& out, std::string_view where) {
  HostGroup g;
  std::string err = sj::record(j, {"id", "name", "color"}, "struct HostGroup", true, where,
                               [&](std::size_t i, const Json& v, const std::string& at) -> std::string {
                                 switch (i) {
                                   case 0: return sj::text(v, g.id, at);
                                   case 1: return sj::text(v, g.name, at);
                                   default: return sj::optional_text(v, g.color, at);
                                 }
                               });
  if (!err.empty()) return err;
  out = std::move(g);
  return {};
}

namespace {

// Stops at the first bad element and returns its error, with the element's index worked into the
// path. `out` is replaced only after the last element was read, so it never holds half a list.
std::string groups_from_json(const Json& v, std::vector<HostGroup>& out, std::string_view where) {
  if (!v.is_array()) return sj::type_fault(where, v, "a sequence");
  std::vector<HostGroup> list;
  list.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    HostGroup g;
    std::string e = host_group_from_json(v[i], g, sj::element_path(where, i));
    if (!e.empty()) return e;
    list.push_back(std::move(g));
  }
  out = std::move(list);
  return {};
}

}  // namespace

// Absent keys keep the defaults of HostsMeta and unknown keys are skipped: {"updatedAt": 5, "x":
// 1} gives no hosts, no groups and updatedAt 5.
std::string hosts_meta_from_json(const Json& j, HostsMeta& out) {
  if (!j.is_object()) return sj::type_fault("", j, "struct FileIn");
  HostsMeta doc;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    switch (hosts_meta_field_match(key)) {
      case 0: {
        if (!v.is_object()) return sj::type_fault(key, v, "a map");
        for (auto h = v.begin(); h != v.end(); ++h) {
          HostMeta m;
          std::string e = host_meta_from_json(h.value(), m, sj::member_path(key, h.key()));
          if (!e.empty()) return e;
          doc.hosts[h.key()] = std::move(m);
        }
        break;
      }
      case 1: {
        std::string e = groups_from_json(v, doc.groups, key);
        if (!e.empty()) return e;
        break;
      }
      case 2: {
        std::string e = sj::i64(v, doc.updatedAt, key);
        if (!e.empty()) return e;
        break;
      }
      default:
        break;
    }
  }
  out = std::move(doc);
  return {};
}

const JsonReadOptions& hosts_meta_read_options() {
  static const JsonReadOptions opts = [] {
    JsonReadOptions o;
    // A repeated key fails in the top object, a host object and a group object. A repeated
    // alias in `hosts` is allowed (the later one wins), and so is anything inside a member the
    // reader skips, whose value is never looked at.
    o.duplicates_allowed = [](const std::vector<std::string>& path, const std::string&) {
      if (path.empty()) return false;
      switch (hosts_meta_field_match(path[0])) {
        // In {"hosts":{"web":{"os":"a","os":"b"}}} the repeated "os" has the path ["hosts","web"],
        // size 2, and is refused. A repeated alias has the path ["hosts"], size 1, and passes.
        case 0: return path.size() != 2;
        // Array positions add nothing to the path, so a key inside a group object is seen with
        // just ["groups"], size 1.
        case 1: return path.size() != 1;
        default: return true;
      }
    };
    return o;
  }();
  return opts;
}

// A conversion hook of the JSON library returns nothing, so the reader's error text can only leave
// as an exception, here and in the two overloads below.
void from_json(const Json& j, HostMeta& m) {
  std::string err = host_meta_from_json(j, m, "");
  if (!err.empty()) throw std::invalid_argument(err);
}

void from_json(const Json& j, HostGroup& g) {
  std::string err = host_group_from_json(j, g, "");
  if (!err.empty()) throw std::invalid_argument(err);
}

// Expects the bare array of groups, not an object with a "groups" member.
void from_json(const Json& j, HostGroupList& list) {
  std::string err = groups_from_json(j, list.groups, "");
  if (!err.empty()) throw std::invalid_argument(err);
}

// Takes no lock itself; the caller must hold hosts_meta_lock, and hold it until its write when it
// changes the document. If store_file_read gives no document, the result is an empty HostsMeta and
// not an error, which lets the first change start from nothing.
Result<HostsMeta> hosts_meta_read(const std::filesystem::path& folder) {
  const auto path = hosts_meta_path(folder);
  TV_TRY(std::optional<Json> doc, store_file_read(path, hosts_meta_read_options()));
  HostsMeta out;
  if (!doc) return out;
  std::string err = hosts_meta_from_json(*doc, out);
  if (!err.empty()) return store_parse_error(path, err);
  return out;
}

Result<HostsMeta> hosts_meta_load(const std::filesystem::path& folder) {
  std::lock_guard lock(hosts_meta_lock());
  return hosts_meta_read(folder);
}

// Absent optional values are written as null instead of being left out, so each host object
// carries the full set of keys.
Json host_meta_json(const HostMeta& m) {
  Json j = Json::object();
  j["group"] = optional_json(m.group);
  j["tags"] = Json::array();
  for (const auto& t : m.tags) j["tags"].push_back(t);
  j["os"] = optional_json(m.os);
  j["color"] = optional_json(m.color);
  j["terminalTheme"] = optional_json(m.terminalTheme);
  j["notes"] = m.notes;
  return j;
}

Json host_group_json(const HostGroup& g) {
  Json j = Json::object();
  j["id"] = g.id;
  j["name"] = g.name;
  j["color"] = optional_json(g.color);
  return j;
}

Json hosts_meta_json(const HostsMeta& doc) {
  Json j = Json::object();
  Json hosts = Json::object();
  // The map's keys are unique and already in order: append without the ordered map's lookup,
  // which would make a large document quadratic.
  auto& members = static_cast<Json::object_t::Container&>(hosts.get_ref<Json::object_t&>());
  members.reserve(doc.hosts.size());
  for (const auto& [alias, meta] : doc.hosts) members.emplace_back(alias, host_meta_json(meta));
  j["hosts"] = std::move(hosts);
  j["groups"] = Json::array();
  for (const auto& g : doc.groups) j["groups"].push_back(host_group_json(g));
  j["updatedAt"] = doc.updatedAt;
  return j;
}

std::string hosts_meta_to_json(const HostsMeta& doc) { return json_compact(hosts_meta_json(doc)); }

Status hosts_meta_write(const std::filesystem::path& path, const HostsMeta& doc) {
  return store_file_write(path, hosts_meta_json(doc));
}

Result<HostsMeta> hosts_meta_set_host_at(const std::filesystem::path& folder, std::string_view given_alias,
                                         std::optional<HostMeta> meta) {
  const std::string alias = trim_unicode(given_alias);
  if (alias.empty() || !is_valid_host_alias(alias)) return invalid_name_error("host alias");

  std::lock_guard lock(hosts_meta_lock());
  TV_TRY(HostsMeta doc, hosts_meta_read(folder));
  // Stays empty both when no metadata was given and when the validated metadata equals a default
  // HostMeta. Either case removes the entry below, so a host with nothing to say takes no room in
  // the file.
  std::optional<HostMeta> next;
  if (meta) {
    // Validation needs the stored groups, so it has to come after the read and under the same
    // lock. A failure returns before anything is written.
    TV_TRY(HostMeta valid, host_meta_validate(std::move(*meta), doc.groups));
    if (host_meta_differs(valid, HostMeta{})) next = std::move(valid);
  }
  if (!next) {
    // Erasing an alias that is not stored does nothing, yet the document still gets a new
    // updatedAt and is written.
    doc.hosts.erase(alias);
  } else if (auto it = doc.hosts.find(alias); it != doc.hosts.end()) {
    it->second = std::move(*next);
  } else {
    // The limit applies to new aliases only: with kMaxHosts entries stored, an existing host can
    // still be edited or removed.
    if (doc.hosts.size() >= kMaxHosts) return invalid_name_error("hosts: too many entries");
    doc.hosts.emplace(alias, std::move(*next));
  }
  doc.updatedAt = now_ms();
  TV_CHECK(hosts_meta_write(hosts_meta_path(folder), doc));
  return doc;
}

// Replaces the whole group list. The new list is validated before the lock is taken, since that
// check uses no stored data.
Result<HostsMeta> hosts_meta_set_groups_at(const std::filesystem::path& folder, std::vector<HostGroup> given) {
  TV_TRY(std::vector<HostGroup> groups, host_groups_validate(std::move(given)));

  std::lock_guard lock(hosts_meta_lock());
  TV_TRY(HostsMeta doc, hosts_meta_read(folder));
  // Clears the group of each host whose group id is not in the new list, so that no host keeps
  // pointing at a removed group.
  for (auto& [alias, meta] : doc.hosts) {
    if (!meta.group) continue;
    bool listed = false;
    for (const auto& g : groups) {
      if (g.id == *meta.group) {
        listed = true;
        break;
      }
    }
    if (!listed) meta.group.reset();
  }
  // Must follow the loop above, because clearing a group can leave a host with only default
  // values. If group "b" is dropped, a host that had nothing but "b" is erased here, while one
  // that also has notes stays.
  std::erase_if(doc.hosts, [](const auto& entry) { return !host_meta_differs(entry.second, HostMeta{}); });
  doc.groups = std::move(groups);
  doc.updatedAt = now_ms();
  TV_CHECK(hosts_meta_write(hosts_meta_path(folder), doc));
  return doc;
}

}  // namespace tv
