#pragma once
// SFTP failures as the program's errors, and entry kinds from SFTP attributes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/error.hpp"
#include "fs/listing.hpp"
#include "ssh/sftp/client.hpp"

namespace tv {

// The io error of `path`: notFound and permissionDenied for those statuses, io otherwise,
// with the client's text ("No such file: <server message>", "Timeout", ...).
AppError sftp_error(std::string_view path, SftpFailure failure);

// The kind from the file-type bits of the permissions; none gives other.
EntryKind sftp_entry_kind(std::optional<std::uint32_t> permissions);

}  // namespace tv
