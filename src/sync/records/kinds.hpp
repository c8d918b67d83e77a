#pragma once
// The six record kinds the sync engine keeps equal across devices, their texts and the names
// each admits.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/result.hpp"

namespace tv {

// Declaration order is the order of the status list.
enum class SyncItemKind : std::uint8_t { SshConfig, SshKey, KnownHosts, HostMeta, AppSettings, Snippets };

inline constexpr SyncItemKind kSyncItemKinds[] = {SyncItemKind::SshConfig,  SyncItemKind::SshKey,
                                                  SyncItemKind::KnownHosts, SyncItemKind::HostMeta,
                                                  SyncItemKind::AppSettings, SyncItemKind::Snippets};

// What state.json, item plaintexts and item ids carry: "ssh_config", "ssh_key", ...
std::string_view record_kind_text(SyncItemKind kind);
// What the interface shows: "sshConfig", "sshKey", ...
std::string_view sync_item_kind_ui(SyncItemKind kind);
// Exact (case-sensitive) readers of the two forms; "org_ssh_key" is no kind of the account vault.
std::optional<SyncItemKind> record_kind_from_str(std::string_view text);
std::optional<SyncItemKind> sync_item_kind_from_ui(std::string_view text);

// The one name of the four single-item kinds ("known_hosts", "hosts", "terminal", "snippets");
// empty for config files and key pairs, whose names vary.
std::string_view record_fixed_name(SyncItemKind kind);

// Names of config files under ~/.ssh: "config" itself, or up to four "/"-separated parts of
// safe characters that are no reserved device name, no hidden file, no temporary file of the
// atomic writer, no public key and none of the ssh folder's own files.
bool is_valid_config_name(std::string_view name);

// Kind invalidName "{kind text}: {name}" when the name is not one the kind admits.
Status sync_item_name_check(SyncItemKind kind, std::string_view name);

}  // namespace tv
