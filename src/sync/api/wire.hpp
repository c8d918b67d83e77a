#pragma once
// Field rules shared by every sync record on the wire and on disk: byte fields as strict padded
// base64, UUID fields in their canonical form, typed member readers that say whether a record
// has the shape it must have, and the service's error code of an answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

// Bytes as one JSON text: standard padded base64, empty bytes as "".
Json serialize_base64(std::string_view bytes);
// A JSON text or null as bytes; none for anything but the canonical padded form.
std::optional<std::string> deserialize_base64(const Json& value);

// The 16 bytes of a UUID written in its canonical hyphenated form (either letter case); kind
// `invalidName`, "{field} must be a UUID", for any other text.
Result<std::string> parse_uuid_field(std::string_view text, std::string_view field);

// The service's error code in an error answer; none when the body is no error record or the
// code is empty.
std::optional<std::string> api_error_code(std::string_view body);

// Typed member readers: each answers false when the member is present with the wrong type or
// out of range (and, for the required ones, when it is absent). Absent optional members leave
// `out` as it was.
namespace wire {
bool i64(const Json& obj, const char* key, std::int64_t& out, bool required);
bool u32(const Json& obj, const char* key, std::uint32_t& out, bool required);
bool text(const Json& obj, const char* key, std::string& out, bool required);
bool boolean(const Json& obj, const char* key, bool& out);
// A text or null; absent and null give none.
bool opt_text(const Json& obj, const char* key, std::optional<std::string>& out);
// A byte field: absent or null give empty bytes.
bool bytes(const Json& obj, const char* key, std::string& out);
}  // namespace wire

// Reads a 2xx answer body as JSON; the unreadable-answer error when it is not well-formed.
Result<Json> wire_body_json(std::string_view body);

}  // namespace tv
