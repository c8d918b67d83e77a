#pragma once
// The one JSON reader and writer of the program.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv {

// Key order is kept as inserted: stored files and answers have fixed key orders.
using Json = nlohmann::ordered_json;

struct JsonReadOptions {
  // A key repeated inside one object fails the read ("duplicate field `k`") unless this
  // accepts the object's key path and the key; then the later value wins. The path lists the
  // keys from the document root to the object (array elements add no key).
  std::function<bool(const std::vector<std::string>& path, const std::string& key)> duplicates_allowed;
  bool reject_duplicates = true;
};

struct JsonRead {
  std::optional<Json> value;
  std::string error;  // the reader's error text when value is empty
  // Where and how the read failed: the byte offset of the offending character (or the end of
  // the text), whether the text ended too early, and whether well-formed JSON broke a rule of
  // the reader (a repeated key) rather than the syntax.
  std::size_t error_offset = 0;
  bool error_eof = false;
  bool error_rule = false;
  explicit operator bool() const { return value.has_value(); }
};

// Objects and arrays nested deeper than this are malformed input. Every document of ours and of
// the service nests a handful of levels.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses one JSON document (leading and trailing white space allowed, nothing else after it).
// Invalid UTF-8 inside strings is an error, and so is nesting deeper than kJsonMaxDepth.
JsonRead json_read(std::string_view text, const JsonReadOptions& options = {});

// Compact text; invalid UTF-8 inside strings is replaced with U+FFFD.
std::string json_compact(const Json& j);

// Writes compact JSON text piece by piece, in exactly json_compact's form (the same escapes,
// invalid UTF-8 inside strings replaced with U+FFFD), for an answer too large to build as a
// tree first: a folder of 100,000 entries answers 20 MB. The caller opens and closes the
// containers in order and gives each object member its key before its value; the writer
// places the separators.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view k);
  JsonWriter& string(std::string_view s);
  JsonWriter& integer(std::int64_t v);
  JsonWriter& unsigned_integer(std::uint64_t v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  // A whole value from a tree.
  JsonWriter& value(const Json& j);

 private:
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string& out_;
  bool first_ = true;  // nothing written yet in the open container, or a key was just written
};
// Appends a member to an object without looking its key up first (an ordered object looks keys
// up one by one, so filling one from thousands of keys that way takes time quadratic in their
// number). Only for a key the object does not hold: the keys of a std::map, say.
void json_append_new_member(Json& object, std::string key, Json value);
// The form of every stored file: two-space indentation and one final newline.
std::string json_pretty(const Json& j);

// Overwrites every string inside `j` with zeros (secrets in call arguments).
void json_wipe_strings(Json& j);

}  // namespace tv
