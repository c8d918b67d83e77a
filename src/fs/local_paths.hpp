#pragma once
// Local path checks shared by the file commands, folder watching and the transfer engine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tv {

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_into_string(const std::filesystem::path& p);

// The text as a local path; it must begin with "/" (invalidPath otherwise). Not normalised. A
// component holding U+FFFD that stands for exactly one name that is not UTF-8 (as listings show
// such names) becomes that name; when several names of its folder are shown alike, the path is
// refused (io, "ambiguous name: ..."), an exact name counting as one of them.
Result<std::filesystem::path> local_path_check(std::string_view text);

// The canonical path of an existing folder (links followed): an io error carrying the text
// when it cannot be canonicalised, notADirectory carrying the canonical path.
Result<std::filesystem::path> local_dir_check(std::string_view text);

// The path of an existing item with its folder canonicalised and the item itself not followed.
// A path whose last component is not a plain name ("/", ending in "..") is answered unchanged.
Result<std::filesystem::path> local_path_resolve(std::string_view text);

// Deletes one item; a folder (not a link to one) with everything beneath it. The tree is
// walked through directory descriptors without following any link, so a link swapped in
// during the walk redirects nothing. A failure is an io error carrying `p`.
Status local_remove_recursive(const std::filesystem::path& p);

// The last component of a path when it is a plain name (trailing "/" and "." ignored), with
// the folder before it; none for "/", "" or a path ending in "..".
struct PathSplit {
  std::string parent;
  std::string name;
};
std::optional<PathSplit> path_split_last(std::string_view p);

}  // namespace tv
