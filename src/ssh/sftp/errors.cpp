/*
 * Translates SFTP failures into the program's errors and mode bits into entry kinds; failures
 * without a closer errno value become EIO, with their own description kept.
 */
#include "ssh/sftp/errors.hpp"

#include <cerrno>
#include <string>

namespace tv {

AppError sftp_error(std::string_view path, SftpFailure failure) {
  int condition = EIO;
  if (failure.kind == SftpFailure::Kind::Status) {
    if (failure.code == kFxNoSuchFile) condition = ENOENT;
    if (failure.code == kFxPermissionDenied) condition = EACCES;
  } else if (failure.kind == SftpFailure::Kind::Timeout) {
    condition = ETIMEDOUT;
  }
  return AppError::io_own(std::string(path), condition, failure.describe());
}

EntryKind sftp_entry_kind(std::optional<std::uint32_t> permissions) {
  if (!permissions) return EntryKind::Other;
  // The mask leaves only the file type: 0100644 becomes 0100000, a File.
  switch (*permissions & 0170000u) {
    case 0120000u: return EntryKind::Symlink;
    case 0040000u: return EntryKind::Directory;
    case 0100000u: return EntryKind::File;
    default: return EntryKind::Other;
  }
}

}  // namespace tv
