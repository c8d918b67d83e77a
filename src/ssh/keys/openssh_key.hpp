#pragma once
// The OpenSSH private key file: the "openssh-key-v1" container in its PEM-style armour.

#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "ssh/keys/public_key.hpp"
#include "app/secret.hpp"

namespace tv::keys {

inline constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

// What can be learned from the file without the passphrase.
struct OpensshKeyOutline {
  bool encrypted = false;  // any cipher other than "none"
  SshPublicKey public_key;  // from the unencrypted public part; comment filled only when readable
};
std::optional<OpensshKeyOutline> openssh_key_outline(std::string_view text);

// The private half of a key as the container stores it after the key type name: the
// type-specific fields already wire-encoded.
struct OpensshPrivateKey {
  std::string algorithm;
  std::string public_blob;
  SecretString private_fields;
  std::string comment;
};

// The complete file text (armour, base64 in lines of 70, LF line ends). With a non-empty
// passphrase the key is stored under aes256-ctr with a bcrypt-pbkdf key from a fresh 16-byte salt
// and 16 rounds. Errors are the library's texts.
Result<SecretString> openssh_key_encode(const OpensshPrivateKey& key, std::string_view passphrase);

}  // namespace tv::keys
