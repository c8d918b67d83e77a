#pragma once
// Remote operations shared by the SFTP commands and the transfer engine.

#include <string>

#include "app/runtime.hpp"
#include "ssh/sftp/client.hpp"

namespace tv {

// True when LSTAT answers with attributes (a dangling link included); false on any failure.
asio::awaitable<bool> sftp_exists(SftpClientPtr client, std::string path);

// The path with each component that a listing may have shown in place of a name that is not
// UTF-8 (it holds U+FFFD) replaced by the one name of its folder shown that way; the rest
// stays as sent. No match (or a folder that cannot be read) leaves the component as it is;
// several matches, an exact name counting as one, are refused (io, "ambiguous name: ...").
asio::awaitable<Result<std::string>> sftp_shown_path_resolve(SftpClientPtr client, std::string path);

// Removes one item, a folder with everything in it, one request at a time and depth first;
// links are removed as links. The root is never removed, nor a path with a "." or ".."
// component (remote_item_path_check). The first failure ends it, named
// by the failing item's path; what was removed before it stays removed.
asio::awaitable<Status> sftp_remove_recursive(SftpClientPtr client, std::string path);

}  // namespace tv
