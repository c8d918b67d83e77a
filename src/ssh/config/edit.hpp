#pragma once
// Writing ~/.ssh/config from the editor: conflict check against the text the editor started
// from, a backup of the previous file, an atomic private write that keeps CR LF files CR LF.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "ssh/config/config.hpp"

namespace tv {

// The largest config text the editor may send.
inline constexpr std::size_t kSshConfigWriteMaxBytes = 1024u * 1024;

// Held by every writer of ~/.ssh/config (the editor and the sync engine) from reading the file
// for its conflict check to the end of its write.
std::mutex& ssh_config_lock();

// {path, text, exists, lineEnding}
Json ssh_config_file_json(const SshConfigText& file);

struct SshConfigWriteResult {
  SshConfigText file;
  std::vector<SshHost> hosts;
  std::vector<std::string> warnings;
  std::optional<std::filesystem::path> backup;
};
Json ssh_config_write_result_json(const SshConfigWriteResult& r);

// Replaces the config of `home` with `text` unless the disk no longer holds `original` (kind
// conflict) and `overwrite` is false. Takes ssh_config_lock.
Result<SshConfigWriteResult> ssh_config_text_write(const std::filesystem::path& home, const std::string& text,
                                                   const std::string& original, bool overwrite);

}  // namespace tv
