// PEM private keys through OpenSSL's decoders. A key that asks for a passphrase is told apart by
// the passphrase callback having been called.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include "ssh/keys/openssl_key.hpp"
#include "ssh/keys/private_decode.hpp"

namespace tv::keys {
namespace {

int refuse_passphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

}  // namespace

PrivateDecode pem_key_decode(std::string_view text) {
  PrivateDecode out;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                BIO_free);
  if (!bio) return out;
  bool asked = false;
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_passphrase, &asked);
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  if (!key) {
    if (asked) out.outcome = PrivateDecode::Outcome::NeedsPassphrase;
    return out;
  }
  auto blob = evp_public_blob(key.get());
  auto algorithm = evp_algorithm(key.get());
  ERR_clear_error();
  if (!blob || !algorithm) return out;
  out.outcome = PrivateDecode::Outcome::Decoded;
  out.public_key.algorithm = *algorithm;
  out.public_key.blob = std::move(*blob);
  return out;
}

}  // namespace tv::keys
