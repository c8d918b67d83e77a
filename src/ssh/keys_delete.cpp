// Removing a key pair: both files of the listed key go to the trash in one call.
#include "app/trash.hpp"
#include "ssh/keys_generate.hpp"
#include "ssh/keys_list.hpp"

namespace tv {

Status ssh_key_delete(const std::filesystem::path& ssh_dir, std::string_view name) {
  TV_CHECK(is_valid_key_name(name));
  for (const auto& key : ssh_keys_scan(ssh_dir, {})) {
    if (key.name != name) continue;
    std::vector<std::filesystem::path> paths;
    if (key.private_path) paths.emplace_back(ssh_dir / key.name);
    if (key.public_path) paths.emplace_back(ssh_dir / (key.name + ".pub"));
    return trash_paths(paths);
  }
  return AppError::other("no key named " + std::string(name));
}

}  // namespace tv
