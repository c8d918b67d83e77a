#pragma once
// Making new key pairs in ~/.ssh, the key file name rule and the create-only file writer.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/result.hpp"
#include "app/secret.hpp"

namespace tv {

enum class SshKeyType { Ed25519, EcdsaP256, Rsa4096 };

struct GenerateRequest {
  std::string name;
  SshKeyType key_type = SshKeyType::Ed25519;
  std::string comment;
  std::optional<SecretString> passphrase;
};
// Reads the command argument; unknown keys are ignored.
void from_json(const Json& j, GenerateRequest& r);

inline constexpr std::size_t kKeyNameMaxBytes = 100;
inline constexpr std::size_t kKeyCommentMaxBytes = 256;
inline constexpr std::size_t kKeyPassphraseMaxBytes = 1024;

Status is_valid_key_name(std::string_view name);

// Creates the file only when nothing is at the path (not even a link) with `mode` (before the
// umask), writes and flushes all bytes. Existing path: alreadyExists; other failures io with the
// path, and a file this call created is removed again.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Writes <ssh_dir>/<name> (0600) and <name>.pub (0644). Consumes the request's passphrase.
Status ssh_key_generate(const std::filesystem::path& ssh_dir, GenerateRequest& request);
// Moves the listed key's files to the trash.
Status ssh_key_delete(const std::filesystem::path& ssh_dir, std::string_view name);

}  // namespace tv
