#pragma once
// Decoding PEM (PKCS#1, SEC1, PKCS#8) and PuTTY private key files without a passphrase, to tell
// whether they are protected and, when not, what their public key is.

#include <optional>
#include <string_view>

#include "ssh/keys/public_key.hpp"

namespace tv::keys {

struct PrivateDecode {
  enum class Outcome { Decoded, NeedsPassphrase, Invalid } outcome = Outcome::Invalid;
  SshPublicKey public_key;  // Decoded only
};

PrivateDecode pem_key_decode(std::string_view text);
PrivateDecode putty_key_decode(std::string_view text);

}  // namespace tv::keys
