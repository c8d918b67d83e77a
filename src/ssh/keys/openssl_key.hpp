#pragma once
// Converting OpenSSL keys to the SSH encodings: the public key blob and the private fields of
// the OpenSSH container.

#include <openssl/evp.h>

#include <optional>
#include <string>

#include "app/result.hpp"
#include "app/secret.hpp"

namespace tv::keys {

// The SSH public key blob of an RSA, DSA, ECDSA (P-256/384/521) or Ed25519 key; none for others.
std::optional<std::string> evp_public_blob(EVP_PKEY* key);
// The algorithm name the blob starts with.
std::optional<std::string> evp_algorithm(EVP_PKEY* key);
// The fields after the key type name in the OpenSSH private section (RSA, ECDSA, Ed25519).
Result<SecretString> evp_private_fields(EVP_PKEY* key);

// The text of the oldest queued OpenSSL error (the queue is cleared).
std::string openssl_error_text();

}  // namespace tv::keys
