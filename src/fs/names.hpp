#pragma once
// The rule for a new file or folder name, local and remote alike.

#include <cstddef>
#include <string_view>

#include "app/result.hpp"

namespace tv {

// Refuses (kind invalidName, "{name}: {reason}") an empty or blank name, "." and "..", a name
// over 255 bytes and one holding "/" or NUL. An accepted name is used exactly as sent.
Status file_name_validate(std::string_view name);

// Names as listings show them: a name that is not valid UTF-8 is shown with U+FFFD in place of
// its invalid bytes, and the interface sends that shown form back. The resolvers of each side
// (local_path_check, sftp_shown_path_resolve) map a shown component back to the one real name
// it stands for, using these.

// True when a shown name may stand for a name that is not UTF-8 (it holds U+FFFD).
bool name_may_be_replaced(std::string_view shown);
// True when the real name `real` is shown as `shown` (an exact name included).
bool name_shown_as(std::string_view real, std::string_view shown);
// The refusal when `count` (two or more) items of one folder are shown as the last name of
// `shown_path`: acting on either could touch the other.
AppError shown_name_ambiguous(std::string_view shown_path, std::size_t count);

}  // namespace tv
