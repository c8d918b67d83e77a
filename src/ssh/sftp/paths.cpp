/*
 * Checks, splits and joins remote paths purely as text, without asking the server.
 */
#include "ssh/sftp/paths.hpp"

namespace tv {

Status remote_path_check(std::string_view path) {
  if (path.empty() || path.front() != '/') return AppError::invalid_path(std::string(path));
  return {};
}

Status remote_item_path_check(std::string_view path) {
  TV_CHECK(remote_path_check(path));
  // For "/srv/.." the parts are "", "srv" and "..", and the last is refused. Empty parts from
  // doubled or trailing slashes pass.
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto part = path.substr(start, end - start);
    if (part == "." || part == "..") return AppError::invalid_path_component(std::string(path));
    start = end + 1;
  }
  return {};
}

// "/srv/x/" gives "/srv" and "/srv" gives "/". A text without a slash, such as "x", has no parent.
std::optional<std::string> sftp_path_parent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto at = path.rfind('/');
  if (at == std::string_view::npos) return std::nullopt;
  if (at == 0) return std::string("/");
  return std::string(path.substr(0, at));
}

std::string sftp_path_join(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool sftp_name_is_plain(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace tv
