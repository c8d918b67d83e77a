/*
 * Converts single JSON members to typed values and back, for the record readers built on top. A
 * reader returns a plain bool, so a caller can chain many of them with || and stop at the first
 * member that does not fit. Members read before that point have already been written, which is why
 * callers read into a local record and move it out at the end.
 */
#include "sync/api/wire.hpp"

#include <limits>

#include "api/errors.hpp"
#include "app/base64.hpp"
#include "app/uuid.hpp"

namespace tv {

Json serialize_base64(std::string_view bytes) { return Json(base64_encode(bytes)); }

std::optional<std::string> deserialize_base64(const Json& value) {
  // Null counts as empty bytes, while a number, an object or another non-text gives none, which
  // callers treat as a wrong shape.
  if (value.is_null()) return std::string();
  if (!value.is_string()) return std::nullopt;
  return base64_decode(value.get_ref<const std::string&>());
}

Result<std::string> parse_uuid_field(std::string_view text, std::string_view field) {
  auto bytes = uuid_bytes(text);
  if (bytes) {
    // Writing the parsed bytes back and comparing admits just the one canonical spelling, whatever
    // else uuid_bytes may accept. Capitals are lowered first, so they pass; a text without the
    // hyphens cannot match.
    std::string lower(text);
    for (auto& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == uuid_text(*bytes)) return *bytes;
  }
  return AppError::invalid_name(std::string(field) + " must be a UUID");
}

std::optional<std::string> api_error_code(std::string_view body) {
  auto parsed = api_error_body_parse(body);
  if (!parsed || parsed->error.code.empty()) return std::nullopt;
  return parsed->error.code;
}

namespace wire {

bool i64(const Json& obj, const char* key, std::int64_t& out, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) return !required;
  // Unsigned numbers are tested first because is_number_integer is true for them too, and a plain
  // conversion could wrap to a negative. 9223372036854775807 passes and 9223372036854775808 is
  // refused.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

bool u32(const Json& obj, const char* key, std::uint32_t& out, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) return !required;
  // Negative and fractional numbers are not of the unsigned kind, so -1 and 1.0 fail here. The
  // range is tested at 64 bits before narrowing: 4294967295 passes, while 4294967296 would
  // otherwise become 0.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return false;
  out = it->get<std::uint32_t>();
  return true;
}

bool text(const Json& obj, const char* key, std::string& out, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) return !required;
  // Null is a wrong type here even when the member is optional; opt_text is the reader that
  // accepts it.
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool boolean(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool opt_text(const Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool bytes(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    out.clear();
    return true;
  }
  auto b = deserialize_base64(*it);
  if (!b) return false;
  out = std::move(*b);
  return true;
}

}  // namespace wire

Result<Json> wire_body_json(std::string_view body) {
  JsonRead read = json_read(body);
  if (!read) return api_unexpected_response(body, read);
  return std::move(*read.value);
}

}  // namespace tv
