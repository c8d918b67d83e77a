#pragma once
// Remote path texts: "/"-separated UTF-8 as the server reads it, never normalised here.

#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tv {

// Non-empty and absolute, else `invalidPath` carrying the text as sent.
Status remote_path_check(std::string_view path);
// The path of an item that a request changes or reads as a whole (delete, rename, mode change,
// transfer source): remote_path_check, and no "." or ".." component, else `invalidPath`
// carrying the text as sent. The server resolves such components, so the text would name
// another item than it shows ("/." is the root, "/srv/x/.." is /srv).
Status remote_item_path_check(std::string_view path);
// The folder holding `path`; none for "/" (and for slashes only).
std::optional<std::string> sftp_path_parent(std::string_view path);
std::string sftp_path_join(std::string_view parent, std::string_view name);
// A name as a server may hand it to us inside a folder: not empty, ".", "..", and without
// "/" or NUL (anything else would let a hostile server point us elsewhere).
bool sftp_name_is_plain(std::string_view name);

}  // namespace tv
