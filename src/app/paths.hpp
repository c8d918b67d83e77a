#pragma once
// Where the program's folders are.

#include <filesystem>

#include "app/result.hpp"

namespace tv {

// The reverse-domain name that names the application data folder.
inline constexpr const char* kAppIdentifier = "com.orvendale.tessivar";

// $HOME when set and not empty, else the password database's entry of this user.
Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME (absolute) or home/.local/share, joined with the application identifier.
Result<std::filesystem::path> app_data_dir();

}  // namespace tv
