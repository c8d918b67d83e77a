/*
 * Carries JSON between the store files and typed C++ values. Reading takes the bytes through a
 * UTF-8 check to a parsed document; record() then walks its members and hands the known ones to a
 * caller's setter, which can pass them to the typed readers. Faults come back as text, empty for
 * success, with the location built by member_path and element_path. Writing adds the version and
 * replaces the file as a whole. No lock is taken here, so that is left to the callers.
 */
#include "stores/store_file.hpp"

#include <cerrno>
#include <cmath>
#include <limits>

#include "app/files.hpp"
#include "app/params.hpp"
#include "app/text.hpp"

namespace tv {

Result<std::optional<Json>> store_file_read(const std::filesystem::path& path, const JsonReadOptions& options) {
  TV_TRY(MaybeFile f, read_file_if_exists(path));
  // Only a missing file gives the empty optional; an existing file of zero bytes goes on to the
  // parser.
  if (!f.exists) return std::optional<Json>{};
  if (!is_valid_utf8(f.bytes)) return AppError::io_own(path, EILSEQ, "stream did not contain valid UTF-8");
  JsonRead doc = json_read(f.bytes, options);
  if (!doc) return store_parse_error(path, doc.error);
  return std::optional<Json>(std::move(*doc.value));
}

AppError store_parse_error(const std::filesystem::path& path, std::string_view description) {
  return AppError::other(path_text(path) + ": " + std::string(description));
}

Status store_file_write(const std::filesystem::path& path, const Json& members) {
  // A bare file name has no parent path, so there is no folder to prepare.
  if (path.has_parent_path()) TV_CHECK(ensure_private_dir(path.parent_path()));
  Json doc = Json::object();
  doc["version"] = 1;
  // Copied after the version is set, so a member named `version` would replace the 1.
  for (auto it = members.begin(); it != members.end(); ++it) doc[it.key()] = it.value();
  return write_file_atomic(path, json_pretty(doc), 0600);
}

namespace store_json {
namespace {

std::string with_where(std::string_view where, const std::string& reason) {
  if (where.empty()) return reason;
  return std::string(where) + ": " + reason;
}

}  // namespace

std::string type_fault(std::string_view where, const Json& v, std::string_view expected) {
  std::string out;
  if (!where.empty()) {
    out.append(where);
    out.append(": ");
  }
  out.append("invalid type: ");
  out.append(json_type_name(v));
  out.append(", expected ");
  out.append(expected);
  return out;
}

std::string member_path(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

std::string element_path(std::string_view parent, std::size_t index) {
  return std::string(parent) + "[" + std::to_string(index) + "]";
}

std::string text(const Json& v, std::string& out, std::string_view where) {
  if (!v.is_string()) return type_fault(where, v, "a string");
  out = v.get<std::string>();
  return {};
}

// Null clears `out`, whereas a member missing from the object never gets here and leaves `out` as
// it was.
std::string optional_text(const Json& v, std::optional<std::string>& out, std::string_view where) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return type_fault(where, v, "a string or null");
  out = v.get<std::string>();
  return {};
}

std::string text_list(const Json& v, std::vector<std::string>& out, std::string_view where) {
  if (!v.is_array()) return type_fault(where, v, "a sequence of strings");
  // Collected locally so that a wrong element in the middle leaves `out` unchanged.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) return type_fault(element_path(where, i), v[i], "a string");
    list.push_back(v[i].get<std::string>());
  }
  out = std::move(list);
  return {};
}

std::string boolean(const Json& v, bool& out, std::string_view where) {
  if (!v.is_boolean()) return type_fault(where, v, "a boolean");
  out = v.get<bool>();
  return {};
}

// The conversion reports a bare reason, and the location is put in front of it here.
std::string i64(const Json& v, std::int64_t& out, std::string_view where) {
  std::string reason;
  if (!arg_from_json(v, out, reason)) return with_where(where, reason);
  return {};
}

std::string u32(const Json& v, std::uint32_t& out, std::string_view where) {
  std::string reason;
  if (!arg_from_json(v, out, reason)) return with_where(where, reason);
  return {};
}

// Whole numbers pass too, so 14 is read as 14.0. Ranges are left to the caller.
std::string f64(const Json& v, double& out, std::string_view where) {
  if (!v.is_number()) return type_fault(where, v, "a number");
  out = v.get<double>();
  return {};
}

// Stops at the first fault, when earlier members may already have been set; callers that need all
// or nothing read into a local first. Members missing from the input cause no call to `set`.
std::string record(const Json& v, std::initializer_list<std::string_view> names, std::string_view struct_name,
                   bool positional, std::string_view where, const MemberSetter& set) {
  const std::vector<std::string_view> list(names);
  if (v.is_object()) {
    // Follows the members of the value, not the order of `names`; the inner loop finds the index
    // that `set` expects.
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != key) continue;
        std::string err = set(i, it.value(), member_path(where, key));
        if (!err.empty()) return err;
        break;
      }
    }
    return {};
  }
  if (positional && v.is_array()) {
    // With six names, an array of seven fails before any member is set, while an array of two sets
    // indexes 0 and 1.
    if (v.size() > list.size()) {
      return with_where(where, "invalid length " + std::to_string(v.size()) + ", expected " +
                                   std::string(struct_name) + " with at most " + std::to_string(list.size()) +
                                   " elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::string err = set(i, v[i], member_path(where, list[i]));
      if (!err.empty()) return err;
    }
    return {};
  }
  // An array also ends here when `positional` is off.
  return type_fault(where, v, struct_name);
}

}  // namespace store_json
}  // namespace tv
