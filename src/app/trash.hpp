#pragma once
// Moving files to the freedesktop trash (GIO).

#include <filesystem>
#include <vector>

#include "app/result.hpp"

namespace tv {

// Trashes the paths in order; the first failure ends the call with kind other, "trash: {}"
// (the trash facility's text). Paths before the failing one stay trashed.
Status trash_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace tv
