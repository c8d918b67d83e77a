#pragma once
// bcrypt-pbkdf, the key derivation of encrypted OpenSSH private keys: PBKDF2-like rounds of a
// bcrypt hash over SHA-512 digests of the passphrase and salt, with the output bytes spread
// across the blocks so that every block takes all the rounds.

#include <cstddef>
#include <string_view>

namespace tv::keys {

// Fills out[0..out_len) from the passphrase and salt; false for a zero round count, an empty
// salt or an output longer than 1024 bytes.
bool bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds, unsigned char* out,
                  std::size_t out_len);

}  // namespace tv::keys
