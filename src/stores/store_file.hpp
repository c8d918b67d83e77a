#pragma once
// What the three catalogue files share: reading a file strictly, writing it in the stored form,
// and reading typed members with a description of what did not fit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

// Reads and parses a store file. None when the file does not exist (nothing is created).
// A file that cannot be read, or is not UTF-8, is the file error with its path; one that does
// not parse (a repeated key included, unless `options` allows it) is kind `other`
// "{path}: {reader's description}".
Result<std::optional<Json>> store_file_read(const std::filesystem::path& path, const JsonReadOptions& options = {});

// The parse failure of a store file: kind `other`, "{path}: {description}".
AppError store_parse_error(const std::filesystem::path& path, std::string_view description);

// Writes `members` (an object, without `version`) as {"version": 1, ...members}: pretty JSON,
// two-space indentation, one final line feed, mode 0600, atomically; the folder is made private
// first when it is missing.
Status store_file_write(const std::filesystem::path& path, const Json& members);

// Typed member readers. Each returns the empty text on success, else a description of the
// fault prefixed with `where` (the member's location in the document).
namespace store_json {

std::string text(const Json& v, std::string& out, std::string_view where);
// A text, or null for absent.
std::string optional_text(const Json& v, std::optional<std::string>& out, std::string_view where);
std::string text_list(const Json& v, std::vector<std::string>& out, std::string_view where);
std::string boolean(const Json& v, bool& out, std::string_view where);
// An integer that fits (a number with a fraction or exponent is refused).
std::string i64(const Json& v, std::int64_t& out, std::string_view where);
std::string u32(const Json& v, std::uint32_t& out, std::string_view where);
// Any JSON number.
std::string f64(const Json& v, double& out, std::string_view where);

// "{where}: invalid type: {type of v}, expected {expected}".
std::string type_fault(std::string_view where, const Json& v, std::string_view expected);

// Where a member sits: "parent.key" (or "key" at the top) and "parent[i]".
std::string member_path(std::string_view parent, std::string_view key);
std::string element_path(std::string_view parent, std::size_t index);

// Reads a record given as an object (members by key; unknown keys skipped) or, when
// `positional` is set, as an array of its members' values in declaration order (missing
// trailing values keep their defaults, surplus values fail). `set` receives the member's index
// in `names`, its value and its location, and returns a fault description or the empty text.
using MemberSetter = std::function<std::string(std::size_t index, const Json& value, const std::string& where)>;
std::string record(const Json& v, std::initializer_list<std::string_view> names, std::string_view struct_name,
                   bool positional, std::string_view where, const MemberSetter& set);

}  // namespace store_json

}  // namespace tv
