#pragma once
// UUID texts: new random ids and the check of stored ones.

#include <optional>
#include <string>
#include <string_view>

namespace tv {

// A new random version-4 UUID in its hyphenated lower-case form.
std::string uuid_v4();
// True for a UUID in any of its standard text forms: hyphenated, 32 plain hexadecimal digits,
// braced or as a "urn:uuid:" name; either case.
bool uuid_text_valid(std::string_view text);
// The 16 bytes of a UUID (in its textual order) in any of those forms, or none.
std::optional<std::string> uuid_bytes(std::string_view text);
// The hyphenated lower-case text of 16 UUID bytes.
std::string uuid_text(std::string_view bytes16);

}  // namespace tv
