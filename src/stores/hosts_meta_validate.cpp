/*
 * Turns host metadata and group lists given by a caller into their stored form, or refuses them
 * with an error at the first broken rule. Both validators build a fresh result field by field, so
 * a refused input yields no half-normalised record. They share one colour rule, and a host's group
 * is checked against the list that the caller passes in. Nothing here touches a file or takes a
 * lock.
 */
#include "app/uuid.hpp"
#include "stores/hosts_meta_validate.hpp"

#include <algorithm>

#include "app/text.hpp"
#include "stores/validators.hpp"

namespace tv {
namespace {

// Trimmed, ASCII letters lower-cased; absent when blank. False when present and not #rrggbb.
bool normalise_color(std::optional<std::string>& color) {
  color = trim_optional(std::move(color));
  // Blank counts as valid, so sending blank text clears a colour.
  if (!color) return true;
  for (char& c : *color) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return is_valid_hex_color(*color);
}

}  // namespace

Result<HostMeta> host_meta_validate(HostMeta meta, const std::vector<HostGroup>& groups) {
  HostMeta out;

  out.group = trim_optional(std::move(meta.group));
  if (out.group) {
    // Only the host's side is trimmed here; the ids in `groups` are compared as they stand.
    const bool known = std::any_of(groups.begin(), groups.end(), [&](const HostGroup& g) { return g.id == *out.group; });
    if (!known) return invalid_name_error("group: no such group");
  }

  for (const auto& given : meta.tags) {
    std::string tag = trim_unicode(given);
    if (tag.empty()) continue;
    if (utf8_length(tag) > kMaxTagLength || has_control_chars(tag)) {
      return invalid_name_error("tag: up to 32 characters, no control characters");
    }
    // Compared after trimming and with case: "web", " web" and "Web" leave two tags, "web" and
    // "Web".
    if (std::find(out.tags.begin(), out.tags.end(), tag) != out.tags.end()) continue;
    out.tags.push_back(std::move(tag));
  }
  // Counted after blanks and repeats are dropped, so 40 given tags with 10 repeats pass as 30.
  if (out.tags.size() > kMaxTags) return invalid_name_error("tags: at most 32 per host");

  out.os = trim_optional(std::move(meta.os));
  if (out.os && std::find(kHostOsNames.begin(), kHostOsNames.end(), *out.os) == kHostOsNames.end()) {
    return invalid_name_error("os: unknown operating system");
  }

  out.color = std::move(meta.color);
  if (!normalise_color(out.color)) return invalid_name_error("color: #RRGGBB");

  out.terminalTheme = trim_optional(std::move(meta.terminalTheme));
  if (out.terminalTheme && !is_valid_theme_id(*out.terminalTheme)) return invalid_name_error("terminal theme id");

  out.notes = crlf_to_lf(meta.notes);
  if (utf8_length(out.notes) > kMaxNotes || has_control_chars_multiline(out.notes)) {
    return invalid_name_error("notes: up to 4000 characters");
  }
  return out;
}

Result<std::vector<HostGroup>> host_groups_validate(std::vector<HostGroup> groups) {
  if (groups.size() > kMaxHostGroups) return invalid_name_error("groups: at most 200");
  std::vector<HostGroup> out;
  out.reserve(groups.size());
  for (auto& given : groups) {
    HostGroup g;
    g.id = trim_unicode(given.id);
    if (g.id.empty()) {
      g.id = uuid_v4();
    } else if (!is_valid_store_id(g.id)) {
      return invalid_name_error("group id");
    }
    // Checked against the trimmed ids accepted so far, so "a" and " a" clash.
    if (std::any_of(out.begin(), out.end(), [&](const HostGroup& o) { return o.id == g.id; })) {
      return invalid_name_error("group id: duplicate");
    }
    g.name = trim_unicode(given.name);
    if (g.name.empty() || utf8_length(g.name) > kMaxGroupName || has_control_chars(g.name)) {
      return invalid_name_error("group name: 1–64 characters, no control characters");
    }
    g.color = std::move(given.color);
    if (!normalise_color(g.color)) return invalid_name_error("group color: #RRGGBB");
    out.push_back(std::move(g));
  }
  return out;
}

// Tag order counts as a difference. A field added to HostMeta must be added here too, or a change
// to it goes unnoticed.
bool host_meta_differs(const HostMeta& a, const HostMeta& b) {
  return a.group != b.group || a.tags != b.tags || a.os != b.os || a.color != b.color ||
         a.terminalTheme != b.terminalTheme || a.notes != b.notes;
}

}  // namespace tv
