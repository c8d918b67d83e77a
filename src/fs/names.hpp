#pragma once
// The rule for a new file or folder name, local and remote alike.

#include <string_view>

#include "app/result.hpp"

namespace tv {

// Refuses (kind invalidName, "{name}: {reason}") an empty or blank name, "." and "..", a name
// over 255 bytes and one holding "/" or NUL. An accepted name is used exactly as sent.
Status file_name_validate(std::string_view name);

}  // namespace tv
