/*
 * Wraps libsodium and OpenSSL for the vault code: sealing and opening blobs, deriving keys and
 * drawing random values. A sealed blob carries its own nonce in front, so opening needs just the
 * key, the same associated data and the blob. The associated data is not stored in the blob; both
 * sides must rebuild it byte for byte, which is why its fields have fixed widths and a fixed byte
 * order. The functions share no mutable state.
 */
#include "vault/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <cstring>

namespace tv {

// Input of any other length leaves the key all zero and reports nothing, so a caller checks the
// size first, as vault_key_unwrap does.
Key32::Key32(std::string_view raw) {
  bytes_.fill(0);
  if (raw.size() == kSize) std::memcpy(bytes_.data(), raw.data(), kSize);
}

// sodium_memzero is used because a compiler may drop a plain memset on memory that is about to go
// away.
void Key32::wipe() { sodium_memzero(bytes_.data(), kSize); }

bool Key32::operator==(const Key32& o) const { return sodium_memcmp(bytes_.data(), o.bytes_.data(), kSize) == 0; }

AppError crypto_error() { return AppError::text(ErrorCode::Crypto); }

// The result is 40 bytes longer than the plaintext: a 32-byte key becomes a 72-byte blob. The
// random nonce goes straight into the front of the output, and the encryption reads it from there,
// so it must be filled first.
std::string aead_seal(const Key32& key, std::string_view aad, std::string_view plaintext) {
  constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  std::string out(kNonce + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(o, kNonce);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(o + kNonce, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                                             plaintext.size(), reinterpret_cast<const unsigned char*>(aad.data()),
                                             aad.size(), nullptr, o, key.data());
  out.resize(kNonce + written);
  return out;
}

Result<SecretBuffer> aead_open(const Key32& key, std::string_view aad, std::string_view blob) {
  constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  // Must come before the subtraction below, which would wrap around for a shorter blob. A blob of
  // exactly 40 bytes is valid and holds an empty plaintext.
  if (blob.size() < kSealOverhead) return crypto_error();
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  SecretBuffer plain(blob.size() - kSealOverhead, '\0');
  unsigned long long len = 0;
  // libsodium checks the tag in constant time before it decrypts anything.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
                                                 b + kNonce, blob.size() - kNonce,
                                                 reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), b,
                                                 key.data()) != 0)
    return crypto_error();
  plain.resize(len);
  return plain;
}

// Most significant byte first, whatever the machine's own order: 0x01020304 is appended as 01 02
// 03 04.
void append_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void append_be64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A longer id is cut and a shorter one padded with zeros to 16 bytes, so the version sits at a
// fixed offset after the label. The 20 reserved bytes are the id plus the 4-byte version.
std::string aad_prefix(std::string_view label, std::string_view id16, std::uint32_t version) {
  std::string out;
  out.reserve(label.size() + 20);
  out.append(label);
  out.append(id16.substr(0, 16));
  out.resize(label.size() + 16, '\0');
  append_be32(out, version);
  return out;
}

bool hkdf_sha256_into(std::string_view ikm, std::optional<std::string_view> salt, std::string_view info,
                     unsigned char* out, std::size_t len) {
  static const unsigned char kZeroSalt[32] = {};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  bool ok = false;
  if (ctx) {
    char digest[] = "SHA256";
    // OpenSSL's parameter type is not const-correct; it only reads these buffers.
    auto* key = reinterpret_cast<unsigned char*>(const_cast<char*>(ikm.data()));
    OSSL_PARAM params[5];
    // The length 0 lets OpenSSL measure the string itself. The parameters keep pointers to the
    // buffers, so digest and the inputs must outlive the derive call.
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[1] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, ikm.size());
    // An absent salt and an empty one give the same output, since both select the zero block.
    if (salt && !salt->empty())
      params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt->data()), salt->size());
    else
      params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(kZeroSalt), 32);
    params[3] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
    params[4] = OSSL_PARAM_construct_end();
    ok = EVP_KDF_derive(ctx, out, len, params) == 1;
  }
  // Both free calls accept null, so this path also serves a failed fetch or context creation.
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  // On failure the output is zeroed, so no partly derived bytes remain in it; the return value
  // tells the two outcomes apart.
  if (!ok) sodium_memzero(out, len);
  return ok;
}

Key32 hkdf_sha256(const Key32& ikm, std::optional<std::string_view> salt, std::string_view info) {
  Key32 out;
  hkdf_sha256_into(ikm.view(), salt, info, out.data(), Key32::kSize);
  return out;
}

std::array<unsigned char, 32> hmac_sha256(const Key32& key, std::string_view message) {
  std::array<unsigned char, 32> mac{};
  // This libsodium function reads a key of exactly 32 bytes, which Key32 guarantees.
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(), key.data());
  return mac;
}

Key32 random_key32() {
  Key32 k;
  randombytes_buf(k.data(), Key32::kSize);
  return k;
}

std::string random_salt16() {
  std::string s(16, '\0');
  randombytes_buf(s.data(), s.size());
  return s;
}

Key32 x25519_public(const Key32& secret) {
  Key32 pub;
  crypto_scalarmult_base(pub.data(), secret.data());
  return pub;
}

}  // namespace tv
