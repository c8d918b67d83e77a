#pragma once
// SSH public keys: the one-line OpenSSH form, the key blob, its type label, size and
// SHA-256 fingerprint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::keys {

struct SshPublicKey {
  std::string algorithm;  // the name inside the blob
  std::string blob;       // the wire-encoded key
  std::string comment;    // may be empty
};

// Checks that the blob is a well-formed key of its own algorithm (for the kinds we know; any
// other algorithm only needs its name) and answers that name.
std::optional<std::string> public_blob_algorithm(std::string_view blob);

// "algorithm base64 [comment]" with single spaces; the algorithm must be the blob's own.
std::optional<SshPublicKey> public_key_line_parse(std::string_view line);
// The line without a line end; the comment only when not empty.
std::string public_key_line(const SshPublicKey& key);
// "SHA256:" + unpadded base64 of the blob's digest.
std::string public_key_fingerprint(std::string_view blob);

struct KeyKind {
  std::string kind;
  std::optional<std::uint32_t> bits;
};
KeyKind public_key_kind(const SshPublicKey& key);

}  // namespace tv::keys
