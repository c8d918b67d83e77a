/*
 * Makes a fresh Ed25519 key pair and key id per object, and writes public keys and signatures as
 * minisign text wrapped in one more layer of base64. The same id goes into the key and every
 * signature, which is how the two are matched.
 */
#include "support/update_signer.hpp"

#include <sodium.h>

#include <cstring>

namespace tvtest {
namespace {

std::string b64(std::string_view bytes) {
  // The length macro counts the closing NUL: 42 bytes need 57 here, and the resize below leaves
  // 56.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

UpdateSigner::UpdateSigner() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return;
  crypto_sign_keypair(pk_.data(), sk_.data());
  randombytes_buf(id_.data(), id_.size());
}

UpdateSigner::~UpdateSigner() { sodium_memzero(sk_.data(), sk_.size()); }

std::string UpdateSigner::public_key_setting() const {
  // Algorithm tag, key id and key: 2 + 8 + 32 = 42 bytes.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(id_.data()), id_.size());
  raw.append(reinterpret_cast<const char*>(pk_.data()), pk_.size());
  return b64("untrusted comment: minisign public key test\n" + b64(raw) + "\n");
}

std::string UpdateSigner::sign(std::string_view bytes, std::string_view comment, bool prehashed) const {
  unsigned char sig[64];
  // The tag written below must match this choice, as it tells the verifier whether to hash the
  // file first.
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk_.data());
  } else {
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk_.data());
  }
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
  line.append(reinterpret_cast<const char*>(sig), sizeof sig);
  // The second signature covers the first one followed by the comment, so changing the trusted
  // comment alone breaks it. The comment in the file must be the same bytes.
  std::string global_msg(reinterpret_cast<const char*>(sig), sizeof sig);
  global_msg.append(comment);
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                       sk_.data());
  const std::string file = "untrusted comment: signature from a test key\n" + b64(line) + "\ntrusted comment: " +
                           std::string(comment) + "\n" +
                           b64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  return b64(file);
}

// The timestamp is fixed, so a version always gives the same comment; the fields are separated by
// tabs.
std::string UpdateSigner::comment_for(std::string_view version) {
  return "timestamp:1767225600\tfile:Tessivar.AppImage\tversion:" + std::string(version);
}

}  // namespace tvtest
