#pragma once
// PuTTY private key files (versions 2 and 3), read whole: with the passphrase the private half is
// decrypted (version 3 derives its key with Argon2, version 2 with SHA-1), its MAC checked, and
// the key given in the fields the OpenSSH container stores, so the SSH library can load it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/openssh_key.hpp"

namespace tv::keys {

// Argon2 limits a file may ask for; beyond them the file is refused rather than run.
inline constexpr std::uint32_t kPuttyArgon2MaxMemoryKiB = 1024 * 1024;
inline constexpr std::uint32_t kPuttyArgon2MaxPasses = 1000;
inline constexpr std::uint32_t kPuttyArgon2MaxParallelism = 64;

struct PuttyKeyRead {
  enum class Outcome {
    Decoded,
    NeedsPassphrase,  // encrypted, and no passphrase was given
    WrongPassphrase,  // encrypted, and the MAC does not match with the one given
    Unusable,         // damaged or of a kind this reader does not take; `reason` says which
  } outcome = Outcome::Unusable;
  std::string reason;
  bool verified = false;    // the MAC matched (a key of a type not taken is Unusable all the same)
  SshPublicKey public_key;  // whenever the public part reads (all outcomes but some Unusable)
  OpensshPrivateKey key;    // Decoded only
};

// `passphrase` none: only an unencrypted file decodes.
PuttyKeyRead putty_key_read(std::string_view text, std::optional<std::string_view> passphrase);

}  // namespace tv::keys
