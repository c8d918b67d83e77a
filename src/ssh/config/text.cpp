// The raw text of a config file, for the editor and the sync engine.
#include <cerrno>

#include "app/text.hpp"
#include "ssh/config/config.hpp"
#include "ssh/config/read.hpp"

namespace tv {

std::string normalize_line_endings(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

Result<SshConfigText> ssh_config_text_read(const std::filesystem::path& path) {
  using ssh_detail::FileRead;
  SshConfigText out;
  out.path = path_text(path);
  FileRead r = ssh_detail::read_regular_file(path, kSshConfigTextMaxBytes);
  switch (r.outcome) {
    case FileRead::Outcome::Missing: return out;
    case FileRead::Outcome::Failed:
      if (r.os_error == EINVAL) return AppError::io_own(path, EINVAL, r.error_text);
      return AppError::io(path, r.os_error);
    case FileRead::Outcome::TooLarge:
      return AppError::other(out.path + " is larger than " + std::to_string(kSshConfigTextMaxBytes / 1024) + " KiB");
    case FileRead::Outcome::Ok: break;
  }
  if (!is_valid_utf8(r.bytes)) return AppError::other(out.path + " is not UTF-8 text");
  out.exists = true;
  out.crlf = r.bytes.find("\r\n") != std::string::npos;
  out.text = normalize_line_endings(r.bytes);
  return out;
}

}  // namespace tv
