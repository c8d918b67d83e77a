// Removing a key pair: both files of the listed key go to the trash in one call.
#include "app/text.hpp"
#include "fs/local_ops.hpp"
#include "ssh/keys/generate.hpp"
#include "ssh/keys/list.hpp"

namespace tv {

Status ssh_key_delete(const std::filesystem::path& ssh_dir, std::string_view name) {
  TV_CHECK(is_valid_key_name(name));
  for (const auto& key : ssh_keys_scan(ssh_dir, {})) {
    if (key.name != name) continue;
    std::vector<std::string> paths;
    if (key.private_path) paths.push_back(*key.private_path);
    if (key.public_path) paths.push_back(*key.public_path);
    return local_trash(paths);
  }
  return AppError::other("no key named " + std::string(name));
}

}  // namespace tv
