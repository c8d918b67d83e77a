#pragma once
// Text checks shared by the catalogue stores, the sync engine and the Windows Terminal profiles.
// All are pure; none trims its input (callers trim where their rules say so).

#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace tv {

// 1 to 64 bytes of A-Z, a-z, 0-9, "-" and "_".
bool is_valid_store_id(std::string_view s);
// Any of U+0000..U+001F or U+007F..U+009F.
bool has_control_chars(std::string_view s);
// As has_control_chars, but tab and line feed are allowed (carriage return is not).
bool has_control_chars_multiline(std::string_view s);
// 1 to 255 characters, not starting with "-", no control or white-space character and none of
// * ? ! " ' ` \ ,
bool is_valid_host_alias(std::string_view s);
// "#" and six hexadecimal digits of either case.
bool is_valid_hex_color(std::string_view s);
// 1 to 40 bytes of a-z, 0-9 and "-".
bool is_valid_theme_id(std::string_view s);

// Absent stays absent; a present text loses the white space at both ends and becomes absent
// when nothing is left.
std::optional<std::string> trim_optional(std::optional<std::string> s);

// The validation error of the stores: kind invalidName with its rule's text.
AppError invalid_name_error(std::string_view text);

// Every CR LF pair replaced by a line feed.
std::string crlf_to_lf(std::string_view s);

}  // namespace tv
