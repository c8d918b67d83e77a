#pragma once
// Three-way merge of JSON documents and the small JSON operations the merge and the local writer
// share. An absent value (no such member or element) is a null pointer, distinct from JSON null.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/json.hpp"
#include "sync/records/kinds.hpp"

namespace tv {

// Deep equality of two values where numbers are equal only in the same form (non-negative
// integer, negative integer, floating point) and value, so 13 and 13.0 differ; object members
// are compared by key, whatever their order.
bool json_same(const Json& a, const Json& b);

// Ours is the local side, theirs the remote side; preferOurs decides where both changed.
std::optional<Json> json_merge3(const Json* base, const Json* ours, const Json* theirs, bool prefer_ours);

// The member "updatedAt" of an object when it is an integer within the signed 64-bit range.
std::optional<std::int64_t> json_updated_at(const Json& value);

// (id, element) of every element, in order, duplicates kept; none as soon as one element is no
// object with a text "id".
std::optional<std::vector<std::pair<std::string, const Json*>>> keyed_elements(const Json& array);
const Json* find_keyed(const std::vector<std::pair<std::string, const Json*>>& list, const std::string& id);

// A copy of `a` with every member of `b` set on it when both are objects (one level only);
// otherwise a copy of `a`.
Json json_overlay(const Json& a, const Json& b);

// For app_settings documents only: whether laying `b` over `a` changes none of the ten
// settings this program knows (numbers compared by value, so 13 and 13.0 are the same).
bool app_settings_same(SyncItemKind kind, const Json& a, const Json& b);

}  // namespace tv
