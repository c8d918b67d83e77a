#pragma once
// The bodies of the local file commands. Each blocks on the file system; the commands run
// them on the blocking pool.

#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "fs/listing.hpp"

namespace tv {

// Milliseconds since the epoch; none before the epoch or beyond a signed 64-bit value.
std::optional<std::int64_t> modified_ms(const struct timespec& t);

// Lists a folder (links not followed) in listing order.
Result<DirListing> local_list(std::string_view path);
// Creates one folder; answers its path.
Result<std::string> local_create_dir(std::string_view parent, std::string_view name);
// Renames an item within its folder; an existing item is never replaced. Answers the new path.
Result<std::string> local_rename(std::string_view path, std::string_view new_name);
// Resolves every path first, then deletes them in order; stops at the first failure.
Status local_delete_permanently(const std::vector<std::string>& paths);
// Resolves every path first, then moves them to the freedesktop trash in order.
Status local_trash(const std::vector<std::string>& paths);

}  // namespace tv
