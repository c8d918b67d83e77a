/*
 * Compares JSON values and merges two edited versions of a value against their common base.
 * json_merge3 settles the cases where at most one side changed, and sends objects to a merge by
 * member and arrays to a merge by element id; both call it again for each part. A null pointer
 * stands for an absent value on the way in and an empty optional does so on the way out, so
 * deletions merge like edits. What cannot be merged is taken whole from the side prefer_ours
 * names.
 */
#include "sync/merge/json_merge.hpp"

#include <algorithm>
#include <limits>

#include "sync/records/documents.hpp"

namespace tv {

namespace {

enum class NumForm { NonNegative, Negative, Float };

// Needs a number. A signed 5 and an unsigned 5 get the same form and compare equal, while 5 and
// 5.0 differ in form.
NumForm num_form(const Json& v) {
  if (v.is_number_float()) return NumForm::Float;
  if (v.is_number_unsigned()) return NumForm::NonNegative;
  return v.get<std::int64_t>() < 0 ? NumForm::Negative : NumForm::NonNegative;
}

bool numbers_same(const Json& a, const Json& b) {
  const NumForm fa = num_form(a), fb = num_form(b);
  if (fa != fb) return false;
  switch (fa) {
    case NumForm::Float: return a.get<double>() == b.get<double>();
    case NumForm::Negative: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case NumForm::NonNegative: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  return false;
}

// The object's "updatedAt" as the member-level tie-break counts it: an integer in range as
// itself, any other number as 0.
std::int64_t updated_at_weight(const Json& v) { return json_updated_at(v).value_or(0); }

bool has_number_updated_at(const Json& v) {
  auto it = v.find("updatedAt");
  return it != v.end() && it->is_number();
}

// Null means absent, also when obj is not an object. A member holding JSON null still gives a
// pointer, so the two stay distinct.
const Json* member(const Json* obj, const std::string& key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// An absent preferred side gives an empty result, so a preferred deletion wins over an edit on the
// other side.
std::optional<Json> pick(const Json* ours, const Json* theirs, bool prefer_ours) {
  const Json* p = prefer_ours ? ours : theirs;
  if (!p) return std::nullopt;
  return *p;
}

// With base {a:1,b:1}, ours {a:2,b:1} and theirs {a:1,b:3}, each member changed on one side and
// the result is {a:2,b:3}. Keys found only in the base are not visited, so they stay deleted.
Json object_merge(const Json* base, const Json& ours, const Json& theirs, bool prefer_ours) {
  if (has_number_updated_at(ours) && has_number_updated_at(theirs)) {
    // The newer object wins its own conflicts, replacing the inherited preference for nested
    // values too. A tie goes to ours, even if prefer_ours came in false.
    prefer_ours = updated_at_weight(ours) >= updated_at_weight(theirs);
  }
  Json out = Json::object();
  auto merge_key = [&](const std::string& k) {
    auto r = json_merge3(member(base, k), member(&ours, k), member(&theirs, k), prefer_ours);
    if (r) out[k] = std::move(*r);
  };
  for (auto it = ours.begin(); it != ours.end(); ++it) merge_key(it.key());
  for (auto it = theirs.begin(); it != theirs.end(); ++it) {
    if (!ours.contains(it.key())) merge_key(it.key());
  }
  return out;
}

// Merges by id when all elements are objects with a string id, otherwise takes one side whole. The
// order is that of ours, with ids found only in theirs added at the end.
std::optional<Json> array_merge(const Json* base, const Json& ours, const Json& theirs, bool prefer_ours) {
  auto o = keyed_elements(ours);
  auto t = keyed_elements(theirs);
  std::optional<std::vector<std::pair<std::string, const Json*>>> b;
  if (base && base->is_array()) {
    b = keyed_elements(*base);
  } else {
    // Without a base array each element counts as newly added, so one found on a single side is
    // kept.
    b.emplace();
  }
  if (!o || !t || !b) return pick(&ours, &theirs, prefer_ours);
  std::vector<std::string> ids;
  for (const auto& [id, e] : *o) ids.push_back(id);
  for (const auto& [id, e] : *t) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  Json out = Json::array();
  for (const auto& id : ids) {
    auto r = json_merge3(find_keyed(*b, id), find_keyed(*o, id), find_keyed(*t, id), prefer_ours);
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

bool json_same(const Json& a, const Json& b) {
  // Numbers come before the type check because signed and unsigned integers have different JSON
  // types.
  if (a.is_number() && b.is_number()) return numbers_same(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      // Equal sizes plus each key of a found in b mean the same keys, whatever their order.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_same(it.value(), *other)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_same(a[i], b[i])) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// The order of checks matters: equal sides, then a side that left the base unchanged, then real
// conflicts. With base 1, ours 2 and theirs deleted, prefer_ours gives 2, otherwise the value is
// dropped.
std::optional<Json> json_merge3(const Json* base, const Json* ours, const Json* theirs, bool prefer_ours) {
  if (ours && theirs && json_same(*ours, *theirs)) return *ours;
  if (!ours && !theirs) return std::nullopt;
  auto both_same = [](const Json* x, const Json* y) { return (x && y && json_same(*x, *y)) || (!x && !y); };
  if (both_same(base, ours)) return theirs ? std::optional<Json>(*theirs) : std::nullopt;
  if (both_same(base, theirs)) return ours ? std::optional<Json>(*ours) : std::nullopt;
  if (!ours || !theirs) return pick(ours, theirs, prefer_ours);
  if (ours->is_object() && theirs->is_object()) return object_merge(base, *ours, *theirs, prefer_ours);
  if (ours->is_array() && theirs->is_array()) return array_merge(base, *ours, *theirs, prefer_ours);
  return pick(ours, theirs, prefer_ours);
}

std::optional<std::int64_t> json_updated_at(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("updatedAt");
  if (it == value.end()) return std::nullopt;
  // is_number_integer is also true for unsigned values, which need the range check below.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // A value above the int64 maximum counts as missing, since the cast could not hold it.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// The pointers refer into array, which must outlive the list unchanged. One element without a
// string id fails the whole call; an empty array gives an empty list.
std::optional<std::vector<std::pair<std::string, const Json*>>> keyed_elements(const Json& array) {
  std::vector<std::pair<std::string, const Json*>> out;
  if (!array.is_array()) return std::nullopt;
  out.reserve(array.size());
  for (const auto& e : array) {
    if (!e.is_object()) return std::nullopt;
    auto it = e.find("id");
    if (it == e.end() || !it->is_string()) return std::nullopt;
    out.emplace_back(it->get<std::string>(), &e);
  }
  return out;
}

const Json* find_keyed(const std::vector<std::pair<std::string, const Json*>>& list, const std::string& id) {
  for (const auto& [k, e] : list) {
    if (k == id) return e;
  }
  return nullptr;
}

// Replaces top-level members without merging nested ones: {x:1,y:{p:1}} with {y:{q:2}} gives
// {x:1,y:{q:2}}. Unless both are objects, a comes back unchanged.
Json json_overlay(const Json& a, const Json& b) {
  Json out = a;
  if (a.is_object() && b.is_object()) {
    for (auto it = b.begin(); it != b.end(); ++it) out[it.key()] = it.value();
  }
  return out;
}

// Not symmetric: members missing from b are taken from a, so they do not count as a difference.
// Other kinds, and settings that cannot be read, give false.
bool app_settings_same(SyncItemKind kind, const Json& a, const Json& b) {
  if (kind != SyncItemKind::AppSettings) return false;
  auto sa = terminal_settings_from_value(a);
  auto sb = terminal_settings_from_value(json_overlay(a, b));
  if (!sa || !sb) return false;
  // Member-wise equality: texts byte for byte, the two sizes numerically.
  return *sa == *sb;
}

}  // namespace tv
