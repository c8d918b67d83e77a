/*
 * Record kinds are mapped to and from their two text forms, and item names are checked against the
 * rules of their kind. Config names may be chosen freely within strict limits, since they act as
 * relative paths with "/" between parts; key names follow their own check, and the other kinds
 * have one fixed name each. Parsing a text runs the forward mapping over the list of kinds, so the
 * two directions cannot drift apart.
 */
#include "sync/records/kinds.hpp"

#include <string>
#include <vector>

#include "ssh/keys/generate.hpp"

namespace tv {

std::string_view record_kind_text(SyncItemKind kind) {
  switch (kind) {
    case SyncItemKind::SshConfig: return "ssh_config";
    case SyncItemKind::SshKey: return "ssh_key";
    case SyncItemKind::KnownHosts: return "known_hosts";
    case SyncItemKind::HostMeta: return "host_meta";
    case SyncItemKind::AppSettings: return "app_settings";
    case SyncItemKind::Snippets: return "snippets";
  }
  return "ssh_config";
}

std::string_view sync_item_kind_ui(SyncItemKind kind) {
  switch (kind) {
    case SyncItemKind::SshConfig: return "sshConfig";
    case SyncItemKind::SshKey: return "sshKey";
    case SyncItemKind::KnownHosts: return "knownHosts";
    case SyncItemKind::HostMeta: return "hostMeta";
    case SyncItemKind::AppSettings: return "appSettings";
    case SyncItemKind::Snippets: return "snippets";
  }
  return "sshConfig";
}

std::optional<SyncItemKind> record_kind_from_str(std::string_view text) {
  for (SyncItemKind k : kSyncItemKinds) {
    if (record_kind_text(k) == text) return k;
  }
  return std::nullopt;
}

std::optional<SyncItemKind> sync_item_kind_from_ui(std::string_view text) {
  for (SyncItemKind k : kSyncItemKinds) {
    if (sync_item_kind_ui(k) == text) return k;
  }
  return std::nullopt;
}

// Configs and keys have no fixed name and give an empty text.
std::string_view record_fixed_name(SyncItemKind kind) {
  switch (kind) {
    case SyncItemKind::KnownHosts: return "known_hosts";
    case SyncItemKind::HostMeta: return "hosts";
    case SyncItemKind::AppSettings: return "terminal";
    case SyncItemKind::Snippets: return "snippets";
    default: return {};
  }
}

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The stem must already be in lower case. "com1" to "com9" are reserved on Windows, while "com0"
// and "com10" pass.
bool is_reserved_device_stem(const std::string& stem) {
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0)) {
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

bool is_valid_config_part(std::string_view part) {
  // Refusing a leading dot also rules out "." and "..", so a name cannot climb out of its folder.
  if (part.empty() || part.size() > 100 || part.front() == '.') return false;
  for (char c : part) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '@' || c == '_';
    if (!ok) return false;
  }
  // Windows reserves device names whatever their extension, so just the text before the first dot
  // counts: "NUL.txt" gives "nul" and is refused. Without a dot, the whole part is the stem.
  const std::size_t dot = part.find('.');
  if (is_reserved_device_stem(ascii_lower(part.substr(0, dot)))) return false;
  return part.find(".ovd-tmp-") == std::string_view::npos;
}

}  // namespace

bool is_valid_config_name(std::string_view name) {
  if (name.empty()) return false;
  if (name == "config") return true;
  if (name.size() > 200) return false;
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = name.find('/', pos);
    // A leading, trailing or doubled slash produces an empty part, which is_valid_config_part
    // refuses.
    parts.push_back(name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (parts.size() > 4) return false;
  for (auto part : parts) {
    if (!is_valid_config_part(part)) return false;
  }
  if (ends_with(ascii_lower(parts.back()), ".pub")) return false;
  // These names are reserved at the top level alone: "known_hosts" is refused but
  // "work/known_hosts" passes. "config" in exact lower case was accepted earlier, so this entry
  // stops variants such as "Config".
  if (parts.size() == 1) {
    static const char* const kOwnFiles[] = {"config",          "known_hosts",      "known_hosts.old", "authorized_keys",
                                            "authorized_keys2", "environment", "rc"};
    const std::string lower = ascii_lower(name);
    for (const char* f : kOwnFiles) {
      if (lower == f) return false;
    }
  }
  return true;
}

Status sync_item_name_check(SyncItemKind kind, std::string_view name) {
  bool ok = false;
  switch (kind) {
    case SyncItemKind::SshConfig: ok = is_valid_config_name(name); break;
    case SyncItemKind::SshKey: ok = static_cast<bool>(is_valid_key_name(name)); break;
    // The comparison is exact, so a different letter case fails.
    default: ok = name == record_fixed_name(kind); break;
  }
  if (ok) return {};
  return AppError::invalid_name(std::string(record_kind_text(kind)) + ": " + std::string(name));
}

}  // namespace tv
