#pragma once
// The data documents of the record kinds: their validation before anything is accepted from the
// service, written locally or taken from the user, and the readers of the three store documents.

#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "stores/hosts_meta.hpp"
#include "stores/snippets.hpp"
#include "stores/terminal_settings.hpp"
#include "sync/records/kinds.hpp"

namespace tv {

inline constexpr std::size_t kConfigTextMaxBytes = 1048576;
inline constexpr std::size_t kPrivateKeyMaxBytes = 65536;
inline constexpr std::size_t kPublicKeyMaxBytes = 16384;
inline constexpr std::size_t kKeyLabelMaxBytes = 512;
inline constexpr std::size_t kKnownHostsMaxLines = 200000;
inline constexpr std::size_t kKnownHostsLineMaxBytes = 16384;

// The name first, then the document; every failure is kind invalidName.
Status sync_record_validate(SyncItemKind kind, std::string_view name, const Json& data);

// The store documents as typed values. Each reads an object member by member (unknown members
// ignored, absent ones defaulted, present ones of the listed JSON type).
Result<HostsMeta> hosts_meta_from_value(const Json& value);
Result<TerminalSettings> terminal_settings_from_value(const Json& value);
// Only the member "snippets": anything but an object, or an object without it, is the empty
// list; a "snippets" that is no array of snippets is invalidName "snippets: bad document".
Result<std::vector<Snippet>> snippets_from_value(const Json& value);

// The documents of the three stores as the sync keeps them (members in ascending key order).
Json hosts_meta_to_value(const HostsMeta& doc);
Json terminal_settings_to_value(const TerminalSettings& settings);
Json snippets_to_value(const std::vector<Snippet>& list);

// The string member `key` of an object; empty when there is none.
std::string json_str_field(const Json& data, std::string_view key);
// The string elements of "lines", in order (others skipped).
std::vector<std::string> record_lines(const Json& data);

// A copy whose objects, at every depth, hold their members in ascending byte order of the keys.
// Every document the sync builds or takes in is held in this form.
Json json_sorted(const Json& value);

}  // namespace tv
