/*
 * Hashes the whole input with one libsodium call, then spells each digest byte as two digits, high
 * half first: 0xA7 becomes "a7".
 */
#include "app/hash.hpp"

#include <sodium.h>

namespace tv {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace tv
