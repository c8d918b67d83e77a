#pragma once
// Temporary stand-in for the config reader and the known_hosts files until they land; removed
// at the merge. Only what the connect needs, with the final names.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace tv {

struct SshHost {
  std::string alias;
  std::string hostname;
  std::uint16_t port = 22;
  std::optional<std::string> user;
  std::vector<std::string> identityFiles;
  bool identitiesOnly = false;
  std::optional<std::string> proxyJump;
  std::optional<std::string> proxyCommand;
  std::optional<std::uint64_t> serverAliveInterval;
  std::optional<std::uint32_t> serverAliveCountMax;
};

std::string default_ssh_user();
std::filesystem::path ssh_config_path(const std::filesystem::path& home);
SshHost interim_host_resolve(const std::filesystem::path& config, const std::string& alias,
                             const std::filesystem::path& home, const std::string& local_user);

Result<std::filesystem::path> app_known_hosts_path();
std::mutex& known_hosts_lock();

enum class HostKeyStatus { Known, Unknown, Changed, Revoked };
struct HostKeyLookup {
  HostKeyStatus status = HostKeyStatus::Unknown;
  std::string expected;  // Changed: fingerprint of the recorded key, or "?"
  std::string file;      // Changed / Revoked: the file, as text
  std::uint64_t line = 0;
};
// `key_type` and `key_b64` are the server key's OpenSSH text fields.
HostKeyLookup known_hosts_check(const std::filesystem::path& own, const std::optional<std::filesystem::path>& user,
                                const std::string& host, std::uint16_t port, const std::string& key_type,
                                const std::string& key_b64);
// Appends an accepted key to the program's own file (takes the lock itself); failures are silent.
void known_hosts_append(const std::filesystem::path& own, const std::string& host, std::uint16_t port,
                        const std::string& key_type, const std::string& key_b64);

}  // namespace tv
