#pragma once
// The system opener: an item in its default application, or shown in the file manager.

#include <string_view>

#include "app/result.hpp"

namespace tv {

// Opens the item with the desktop's default application ("open: {}" on failure).
Status local_open(std::string_view path);
// Asks the file manager over D-Bus to show the item; when it cannot, opens the item's folder
// with the default application ("reveal: {}" on failure).
Status local_reveal(std::string_view path);

}  // namespace tv
