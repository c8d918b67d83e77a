#pragma once
// The fingerprint of a record's data document that state.json keeps as baseHash and that the
// local side, reconciliation and merging compare.

#include <string>

#include "app/json.hpp"
#include "sync/records/kinds.hpp"

namespace tv {

// Compact JSON with the members of every object in ascending byte order of their keys, strings
// escaped only where JSON must, numbers in the form they were read or built in (13 and 13.0
// differ).
std::string json_canonical(const Json& value);

// SHA-256 (64 lower-case hex digits) of the kind's canonical text: a config's text, a key's
// private and trimmed public text (labels left out), the sorted distinct known-hosts lines, the
// canonical JSON of a store document.
std::string record_base_hash(SyncItemKind kind, const Json& data);

}  // namespace tv
