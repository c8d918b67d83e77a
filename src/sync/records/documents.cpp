/*
 * Documents are checked here and converted between JSON and the typed values of the stores.
 * Validation of the three store documents is a trial read with the same functions that later
 * produce the typed values, so what passes can also be read. The small readers at the end are
 * lenient and return empty results for a wrong shape, which is why callers that must tell bad
 * input from empty input validate first. The writers build members in a fixed form, because
 * hashing and merging depend on it.
 */
#include "sync/records/documents.hpp"

#include <algorithm>
#include <cmath>

#include "app/text.hpp"
#include "ssh/keys/list.hpp"
#include "stores/validators.hpp"

namespace tv {

namespace {

AppError doc_error(SyncItemKind kind, std::string_view name, std::string_view what) {
  return AppError::invalid_name(std::string(record_kind_text(kind)) + " " + std::string(name) + ": " +
                                std::string(what));
}

// Absent or null passes; a text passes within `max` bytes and without control characters once
// `trim` took the white space off its ends.
bool optional_label_ok(const Json& data, const char* key, std::size_t max, bool trim) {
  // The size limit applies to the text before trimming, so a long run of trailing white space can
  // still fail it.
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > max) return false;
  return !has_control_chars(trim ? trim_unicode(s) : s);
}

Status validate_config(std::string_view name, const Json& data) {
  // For a value that is no object, the iterator is set to end() and the next line refuses the
  // document before it is used.
  auto it = data.is_object() ? data.find("text") : data.end();
  if (!data.is_object() || it == data.end() || !it->is_string()) return doc_error(SyncItemKind::SshConfig, name, "no text");
  const auto& text = it->get_ref<const std::string&>();
  // A text of exactly the maximum size passes. A zero byte is refused, while other control
  // characters are not looked for.
  if (text.size() > kConfigTextMaxBytes || text.find('\0') != std::string::npos) {
    return doc_error(SyncItemKind::SshConfig, name, "not a config text");
  }
  return {};
}

Status validate_key(std::string_view name, const Json& data) {
  const auto k = SyncItemKind::SshKey;
  auto it = data.is_object() ? data.find("private") : data.end();
  if (!data.is_object() || it == data.end() || !it->is_string()) return doc_error(k, name, "no private key");
  const auto& priv = it->get_ref<const std::string&>();
  if (priv.size() > kPrivateKeyMaxBytes || !key_file_format(priv)) return doc_error(k, name, "not a private key");
  // Trimming lets a public key through that still has the line ending of its file. The labels
  // below get no trimming, so a trailing line feed there is an error.
  if (!optional_label_ok(data, "public", kPublicKeyMaxBytes, true)) return doc_error(k, name, "bad public key");
  for (const char* label : {"algorithm", "fingerprint", "comment"}) {
    if (!optional_label_ok(data, label, kKeyLabelMaxBytes, false)) return doc_error(k, name, "bad key labels");
  }
  return {};
}

Status validate_known_hosts(std::string_view name, const Json& data) {
  const auto k = SyncItemKind::KnownHosts;
  auto it = data.is_object() ? data.find("lines") : data.end();
  if (!data.is_object() || it == data.end() || !it->is_array()) return doc_error(k, name, "no lines");
  // The count is checked before the lines are walked, which bounds the work on a huge document.
  if (it->size() > kKnownHostsMaxLines) return doc_error(k, name, "too many lines");
  for (const auto& line : *it) {
    if (!line.is_string()) return doc_error(k, name, "bad line");
    const auto& s = line.get_ref<const std::string&>();
    if (s.size() > kKnownHostsLineMaxBytes || has_control_chars(s)) return doc_error(k, name, "bad line");
  }
  return {};
}

// The stores' record readers also take arrays of members; a synced document is objects only.
bool objects_only(const Json& v, std::initializer_list<const char*> object_members,
                  std::initializer_list<const char*> object_lists) {
  if (!v.is_object()) return false;
  for (const char* m : object_members) {
    auto it = v.find(m);
    // A missing member or one of another type is passed over here and left to the store's reader,
    // which runs afterwards.
    if (it == v.end() || !it->is_object()) continue;
    // Iterating over a JSON object gives its member values, so this looks at the host entries and
    // not at their aliases.
    for (const auto& e : *it) {
      if (!e.is_object()) return false;
    }
  }
  for (const char* m : object_lists) {
    auto it = v.find(m);
    if (it == v.end() || !it->is_array()) continue;
    for (const auto& e : *it) {
      if (!e.is_object()) return false;
    }
  }
  return true;
}

Json optional_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Result<HostsMeta> hosts_meta_from_value(const Json& value) {
  // The shape check must come before the store's reader, since that reader would also accept
  // arrays in place of the host and group objects.
  if (!objects_only(value, {"hosts"}, {"groups"})) return invalid_name_error("host_meta: bad document");
  HostsMeta doc;
  std::string err = hosts_meta_from_json(value, doc);
  if (!err.empty()) return invalid_name_error("host_meta: " + err);
  return doc;
}

Result<TerminalSettings> terminal_settings_from_value(const Json& value) {
  if (!value.is_object()) return invalid_name_error("app_settings: bad document");
  // The reader fills in a value that already holds the defaults, so a member absent from the
  // document keeps its default. An empty error text means success.
  TerminalSettings s = terminal_settings_default();
  std::string err = terminal_settings_from_json(value, s, "");
  if (!err.empty()) return invalid_name_error("app_settings: " + err);
  return s;
}

Result<std::vector<Snippet>> snippets_from_value(const Json& value) {
  std::vector<Snippet> out;
  if (!value.is_object()) return out;
  auto it = value.find("snippets");
  if (it == value.end()) return out;
  if (!it->is_array()) return invalid_name_error("snippets: bad document");
  for (const auto& e : *it) {
    Snippet s;
    // One bad element fails the whole list; no shortened list is returned.
    if (!e.is_object() || !snippet_from_json(e, s, "").empty()) return invalid_name_error("snippets: bad document");
    out.push_back(std::move(s));
  }
  return out;
}

// The result holds just the members written here, so unknown members of a document do not survive
// a trip through HostsMeta. An optional value that is not set is written as null and not left out,
// which keeps the member set, and with it the hash, the same each time.
Json hosts_meta_to_value(const HostsMeta& doc) {
  Json hosts = Json::object();
  for (const auto& [alias, m] : doc.hosts) {
    Json h = Json::object();
    h["color"] = optional_json(m.color);
    h["group"] = optional_json(m.group);
    h["notes"] = m.notes;
    h["os"] = optional_json(m.os);
    h["tags"] = m.tags;
    h["terminalTheme"] = optional_json(m.terminalTheme);
    hosts[alias] = std::move(h);
  }
  Json groups = Json::array();
  for (const auto& g : doc.groups) {
    Json j = Json::object();
    j["color"] = optional_json(g.color);
    j["id"] = g.id;
    j["name"] = g.name;
    groups.push_back(std::move(j));
  }
  Json out = Json::object();
  out["groups"] = std::move(groups);
  out["hosts"] = std::move(hosts);
  out["updatedAt"] = doc.updatedAt;
  return json_sorted(out);
}

Json terminal_settings_to_value(const TerminalSettings& s) {
  // JSON has no form for NaN or infinity, so such a value is written as null.
  auto finite = [](double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); };
  Json out = Json::object();
  out["theme"] = s.theme;
  out["fontFamily"] = s.fontFamily;
  out["fontSize"] = finite(s.fontSize);
  out["lineHeight"] = finite(s.lineHeight);
  out["cursorStyle"] = s.cursorStyle;
  out["cursorBlink"] = s.cursorBlink;
  out["scrollback"] = s.scrollback;
  out["statusBar"] = s.statusBar;
  out["statusMetrics"] = s.statusMetrics;
  out["updatedAt"] = s.updatedAt;
  return json_sorted(out);
}

// No json_sorted call follows, so the members are set in ascending key order by hand. A new member
// must be put at its sorted place.
Json snippets_to_value(const std::vector<Snippet>& list) {
  Json arr = Json::array();
  for (const auto& s : list) {
    Json j = Json::object();
    j["command"] = s.command;
    j["description"] = s.description;
    j["hosts"] = s.hosts;
    j["id"] = s.id;
    j["name"] = s.name;
    j["updatedAt"] = s.updatedAt;
    arr.push_back(std::move(j));
  }
  Json out = Json::object();
  out["snippets"] = std::move(arr);
  return out;
}

Status sync_record_validate(SyncItemKind kind, std::string_view name, const Json& data) {
  TV_CHECK(sync_item_name_check(kind, name));
  switch (kind) {
    case SyncItemKind::SshConfig: return validate_config(name, data);
    case SyncItemKind::SshKey: return validate_key(name, data);
    case SyncItemKind::KnownHosts: return validate_known_hosts(name, data);
    case SyncItemKind::HostMeta:
      // The typed value is thrown away and the reader's detailed error is replaced by one general
      // message.
      if (!hosts_meta_from_value(data)) return invalid_name_error("host_meta: bad document");
      return {};
    case SyncItemKind::AppSettings:
      if (!terminal_settings_from_value(data)) return invalid_name_error("app_settings: bad document");
      return {};
    case SyncItemKind::Snippets:
      if (!snippets_from_value(data)) return invalid_name_error("snippets: bad document");
      return {};
  }
  return {};
}

// An absent member, one of another type and an empty string all look the same to the caller.
std::string json_str_field(const Json& data, std::string_view key) {
  if (!data.is_object()) return {};
  auto it = data.find(std::string(key));
  if (it == data.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::vector<std::string> record_lines(const Json& data) {
  std::vector<std::string> out;
  if (!data.is_object()) return out;
  auto it = data.find("lines");
  if (it == data.end() || !it->is_array()) return out;
  out.reserve(it->size());
  for (const auto& l : *it) {
    if (l.is_string()) out.push_back(l.get<std::string>());
  }
  return out;
}

// Array elements keep their order, because it carries meaning, but objects inside them are sorted
// too. {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}.
Json json_sorted(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(json_sorted(e));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, const Json*>> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  // Inserting in sorted order gives the right result even if the JSON type keeps members in
  // insertion order.
  for (const auto& [k, v] : members) out[k] = json_sorted(*v);
  return out;
}

}  // namespace tv
