#pragma once
// The key pairs in ~/.ssh: finding them, telling their formats apart and describing each one
// for the key manager, the organization keys and the sync engine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "ssh/config/config.hpp"
#include "ssh/keys/public_key.hpp"

namespace tv {

enum class SshKeyFormat { Openssh, Pem, Putty };
std::string_view ssh_key_format_name(SshKeyFormat f);

struct SshKeyInfo {
  std::string name;
  std::optional<std::string> private_path;
  std::optional<std::string> public_path;
  std::optional<std::string> kind;
  std::optional<std::string> algorithm;
  std::optional<std::uint32_t> bits;
  std::optional<std::string> fingerprint;
  std::optional<std::string> comment;
  std::optional<std::string> public_key;
  std::optional<bool> encrypted;
  std::optional<SshKeyFormat> format;
  std::optional<std::int64_t> modified;
  std::vector<std::string> used_by;
};

// Key files are at most this large.
inline constexpr std::uintmax_t kKeyFileMaxBytes = 65536;

// Decided by the first line (a PuTTY file by its header keyword).
std::optional<SshKeyFormat> key_file_format(std::string_view text);
// A regular file (links followed) of at most 65536 bytes that is UTF-8 text; none otherwise.
std::optional<std::string> key_file_text_read(const std::filesystem::path& path);
// Whether `path` names the same file as one of `listed` (canonical paths, or the texts with
// "\" read as "/" when either side cannot be canonicalised).
bool key_path_listed(const std::filesystem::path& path, const std::vector<std::string>& listed);
void key_info_fill(SshKeyInfo& info, const keys::SshPublicKey& key);
// Modification time in ms since the epoch, links followed; none when unreadable or before the epoch.
std::optional<std::int64_t> file_modified_ms(const std::filesystem::path& path);

// Never fails: what cannot be read is left out or left null.
std::vector<SshKeyInfo> ssh_keys_scan(const std::filesystem::path& dir, const std::vector<SshHost>& hosts = {});

Json ssh_key_info_json(const SshKeyInfo& info);
// {dir, keys, defaultComment} for the home folder.
Json ssh_keys_list_json(const std::filesystem::path& home);
// "user@host" (host lower-cased) or the user alone when no host name is known.
std::string ssh_default_key_comment(std::string_view user);

}  // namespace tv
