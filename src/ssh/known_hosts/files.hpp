#pragma once
// The two known_hosts files: ~/.ssh/known_hosts (only ever read) and the program's own
// `known_hosts` in the application data folder (appended to by the host-key accept, rewritten
// by known_hosts_remove and by sync, always under known_hosts_lock()).
//
// Both the listing and the host-key lookup read the files the same way: split at LF (one CR
// before it dropped), lines numbered from 1 counting every line, a line that cannot be read
// (not UTF-8, too few fields, a key that is not base64) skipped on its own, fields split on
// runs of white space, an optional "@marker" first field.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace tv {

// A known_hosts file is read only up to this size (a file of exactly this size is read).
inline constexpr std::uintmax_t kKnownHostsMaxBytes = 8u * 1024 * 1024;

// app_data_dir() / "known_hosts"
Result<std::filesystem::path> app_known_hosts_path();
// <home>/.ssh/known_hosts
std::filesystem::path user_known_hosts_path(const std::filesystem::path& home);

// The one process-wide lock of the program's own known_hosts file. Every writer holds it for
// its whole read-modify-write; readers take no lock.
std::mutex& known_hosts_lock();

// The file's bytes; a missing file is empty; above 8 MiB kind `other`; other failures `io`.
Result<std::string> known_hosts_file_read(const std::filesystem::path& path);

// ---- listing ----

struct KnownHostEntry {
  std::string id;      // "{source}:{line}:{line hash}"
  std::string source;  // "app" or "user"
  std::string hosts;   // the host field as written
  std::string key_type;
  std::string fingerprint;  // "SHA256:..." of the decoded key bytes
  std::optional<std::string> marker;
  std::uint64_t line = 0;  // 1-based, every line of the file counted
};

Json known_host_entry_json(const KnownHostEntry& e);
Json known_host_entries_json(const std::vector<KnownHostEntry>& entries);

std::vector<KnownHostEntry> known_hosts_parse(std::string_view bytes, std::string_view source);
// The own file's entries (source "app"), then the user file's ("user").
Result<std::vector<KnownHostEntry>> known_hosts_load(const std::filesystem::path& own,
                                                     const std::filesystem::path& user);
std::string known_hosts_entry_id(std::string_view source, std::uint64_t line, std::string_view line_bytes);
// First 8 bytes of SHA-256 of the line (without LF and one CR before it), 16 lower-case hex digits.
std::string known_hosts_line_hash(std::string_view line_bytes);
// `line` may still end in LF (and CR LF); those are not part of the hash.
bool known_hosts_line_matches(std::string_view line, std::string_view hash);

// Removes the entry `id` of the own file under the lock and answers the new list of both files.
// Sends the sync trigger LocalEdit after the file was rewritten.
Result<std::vector<KnownHostEntry>> known_hosts_remove(const std::filesystem::path& own,
                                                       const std::filesystem::path& user, std::string_view id);

// ---- key helpers ----

// "SHA256:" + unpadded standard base64 of SHA-256 of the public-key blob.
std::string ssh_key_fingerprint_text(std::string_view blob);
// The algorithm name written at the start of a public-key blob ("ssh-ed25519",
// "ecdsa-sha2-nistp256", "ssh-rsa", ...); none when the blob is malformed.
std::optional<std::string> ssh_key_blob_type(std::string_view blob);
// Whether the blob is an OpenSSH certificate ("...-cert-v01@openssh.com").
bool ssh_key_blob_is_certificate(std::string_view blob);
// Standard base64 with canonical padding; none for anything else or for no bytes.
std::optional<std::string> ssh_base64_decode(std::string_view text);
std::string ssh_base64_encode(std::string_view bytes);

// ---- host-key lookup (used during the handshake) ----

// The name a host is recorded under: the host itself on port 22, else "[host]:port".
std::string known_hosts_lookup_name(std::string_view host, std::uint16_t port);
// Whether one element of a host field (a plain name or "|1|salt|hash") names `lookup_name`.
// Wildcards and negations never match.
bool known_hosts_host_element_matches(std::string_view element, std::string_view lookup_name);

// One key recorded for a host in one file (lines without a marker whose host field names it).
struct RecordedHostKey {
  std::uint64_t line = 0;  // the file's real line number, as known_hosts_list shows it
  std::string key_type;    // the type field as written
  std::string blob;        // the decoded key
};
// A `@revoked` line of one file.
struct RevokedHostKey {
  std::uint64_t line = 0;
  std::string blob;
};
struct KnownHostsFileKeys {
  std::vector<RecordedHostKey> recorded;  // for the lookup name, in file order
  std::vector<RevokedHostKey> revoked;    // every @revoked line, whatever its host field
};
// Reads one file (missing: no entries). Fails only when the file cannot be read at all.
Result<KnownHostsFileKeys> known_host_keys(const std::filesystem::path& path, std::string_view lookup_name);

enum class HostKeyStatus : std::uint8_t {
  Known,    // a file records this very key, and no file records only other keys of its algorithm
  Unknown,  // no file records a key of this algorithm for the host: ask the user
  Changed,  // a file records keys of the same algorithm, none of them this one: refuse (hostKeyChanged)
  Revoked,  // a @revoked line holds this key: refuse (kind ssh)
};

struct HostKeyVerdict {
  HostKeyStatus status = HostKeyStatus::Unknown;
  // Changed and Revoked: where; Changed: the recorded key's fingerprint.
  std::filesystem::path file;
  std::uint64_t line = 0;
  std::string expected;
  // Changed and Revoked: the error that refuses the connection, ready to store.
  std::optional<AppError> refusal;
};

// Checks the server's key (its public-key blob) for host:port against the own file, then the
// user file when given. A file that cannot be read gives no information. A revoked key is
// refused whichever file revokes it; otherwise the first changed record (own file first) is
// reported; otherwise the key is known when either file records it.
HostKeyVerdict known_hosts_check(const std::filesystem::path& own, const std::optional<std::filesystem::path>& user,
                                 std::string_view host, std::uint16_t port, std::string_view server_blob);

// The line an accepted key is recorded with: "{lookup name} {type} {base64}\n".
std::string known_hosts_entry_line(std::string_view host, std::uint16_t port, std::string_view blob);
// Appends an accepted key to the own file under the lock: its folder made private (0700), the
// file opened without following a link, created 0600 and kept 0600; a line feed is put first
// when the file is empty or does not end in one. The caller accepts the key even when this fails.
Status known_hosts_append(const std::filesystem::path& own, std::string_view host, std::uint16_t port,
                          std::string_view blob);

}  // namespace tv
