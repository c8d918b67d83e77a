#pragma once
// The one reader of ~/.ssh/config: the parsed blocks with their Include files spliced in, the
// effective settings of one host alias, and the raw text of a config file for the editor and sync.
//
// Reading never fails: problems become warning texts that travel with the result. Nothing is
// cached; every caller parses the files again and so sees the latest edit.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

// One configuration line: the keyword in ASCII lower case and its arguments after quote removal.
struct SshConfigDirective {
  std::string keyword;
  std::vector<std::string> args;
  bool operator==(const SshConfigDirective&) const = default;
};

enum class SshConfigBlockKind : std::uint8_t {
  Global,  // applies always
  Host,    // applies when the alias matches its patterns
  Match,   // never applies; its directives are collected and ignored
};

struct SshConfigBlock {
  std::vector<SshConfigDirective> directives;
  SshConfigBlockKind kind = SshConfigBlockKind::Global;
  std::vector<std::string> patterns;  // Host blocks only, as written after `Host`
};

// Caps over one whole load, so that mutually including globs cannot blow up: once either is
// reached the expansion ends with one warning.
inline constexpr std::size_t kSshIncludeMaxFiles = 256;
inline constexpr std::uintmax_t kSshIncludeMaxBytes = 16u * 1024 * 1024;

struct ParsedSshConfig {
  std::vector<SshConfigBlock> blocks;  // always begins with one Global block
  std::vector<std::string> aliases;    // concrete names of Host lines, first appearance, no duplicates
  std::vector<std::string> warnings;
  std::vector<std::filesystem::path> includes;  // files read through Include, each once

  // `aliases` as a set, so a Host line of any length is read in time linear in its length.
  std::unordered_set<std::string> alias_set;
  // `includes` as a set (paths equal as path values), so thousands of included files are listed
  // in time linear in their number.
  struct PathHash {
    std::size_t operator()(const std::filesystem::path& p) const noexcept { return std::filesystem::hash_value(p); }
  };
  std::unordered_set<std::filesystem::path, PathHash> include_set;
  // Bookkeeping of the Include expansion, shared by all nesting levels.
  std::size_t include_reads = 0;
  std::uintmax_t include_bytes = 0;
  bool include_capped = false;
  std::size_t include_max_files = kSshIncludeMaxFiles;  // the file cap of this load
  std::vector<std::filesystem::path> include_skipped;  // files an Include named that the caps left unread
};

// The effective settings of one alias.
struct SshHost {
  std::string alias;
  std::string hostname;
  std::uint16_t port = 22;
  std::optional<std::string> user;
  std::vector<std::string> identity_files;
  bool identities_only = false;
  std::optional<std::string> proxy_jump;
  std::optional<std::string> proxy_command;
  std::optional<std::uint64_t> server_alive_interval;
  std::optional<std::uint32_t> server_alive_count_max;
  bool operator==(const SshHost&) const = default;
};

// The text of a config file as the editor and sync see it.
struct SshConfigText {
  std::string path;  // as text
  std::string text;  // no byte-order mark, LF line ends
  bool exists = false;
  bool crlf = false;  // the file on disk held at least one CR LF pair
};

// Include may nest this deep: the main file is depth 0, files at depths 0..15 may include.
inline constexpr int kSshIncludeMaxDepth = 16;
// ssh_config_text_read refuses larger files.
inline constexpr std::uintmax_t kSshConfigTextMaxBytes = 1024u * 1024;

// USERNAME if set and valid UTF-8 (even empty), else USER on the same terms, else "root".
std::string default_ssh_user();
// <home>/.ssh/config
std::filesystem::path ssh_config_path(const std::filesystem::path& home);
// Parses the main file and everything it includes. A missing file is an empty config.
// `max_include_files` replaces the file cap for a reader that must see every included file.
ParsedSshConfig ssh_config_load(const std::filesystem::path& path, const std::filesystem::path& home,
                                std::size_t max_include_files = kSshIncludeMaxFiles);
// Adds the directives of one file's text to `config` (used by ssh_config_load and for Include).
void ssh_config_parse(ParsedSshConfig& config, std::string_view text, const std::string& display_path,
                      const std::filesystem::path& home, int depth);
// None for an empty or comment line.
std::optional<SshConfigDirective> ssh_config_line_split(std::string_view line);
// Whole-text wildcard match ("*", "?"; ASCII letters case-insensitive), in time linear in
// pattern length times text length at worst, never exponential.
bool ssh_pattern_match(std::string_view pattern, std::string_view text);
// Whether a pattern holds "*" or "?".
bool ssh_pattern_has_wildcard(std::string_view pattern);
// Whether a Host block's pattern list applies to the alias.
bool ssh_host_patterns_match(const std::vector<std::string>& patterns, std::string_view alias);

SshHost ssh_host_resolve(const std::vector<SshConfigBlock>& blocks, std::string_view alias,
                         const std::filesystem::path& home, std::string_view local_user);
std::vector<SshHost> ssh_hosts_resolve(const ParsedSshConfig& config, const std::filesystem::path& home,
                                       std::string_view local_user);
// Refuses what the connection cannot do yet: ProxyJump and ProxyCommand (kind notSupported).
Status ssh_host_connect_check(const SshHost& host);

// The ten keys in their fixed order; absent values are null.
Json ssh_host_json(const SshHost& host);

// Replaces %d, %h, %r, %u and %% in one left-to-right pass; substituted values are never
// expanded again and unknown tokens stay as written.
std::string ssh_token_expand(std::string_view value, const std::filesystem::path& home, std::string_view hostname,
                             const std::optional<std::string>& user, std::string_view local_user);
// "~" and "~/..." (or "~\...") become the home folder; everything else is unchanged.
std::string tilde_expand(std::string_view path, const std::filesystem::path& home);

Result<SshConfigText> ssh_config_text_read(const std::filesystem::path& path);
// One leading U+FEFF removed, CR LF pairs become LF; a lone CR stays.
std::string normalize_line_endings(std::string_view text);

}  // namespace tv
