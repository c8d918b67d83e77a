#pragma once
// The building blocks of every encrypted value of the vaults: the sealed blob
// (XChaCha20-Poly1305, nonce || ciphertext || tag), the associated-data prefix that binds a blob
// to its context, HKDF-SHA256 and fresh randomness. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "app/secret.hpp"

namespace tv {

// A 32-byte key in a fixed array, zeroed when its holder goes.
class Key32 {
 public:
  static constexpr std::size_t kSize = 32;
  Key32() { bytes_.fill(0); }
  explicit Key32(std::string_view raw);  // raw must hold exactly 32 bytes
  Key32(const Key32& o) : bytes_(o.bytes_) {}
  Key32& operator=(const Key32& o) {
    bytes_ = o.bytes_;
    return *this;
  }
  ~Key32() { wipe(); }

  void wipe();
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), kSize}; }
  bool operator==(const Key32& o) const;  // constant time

 private:
  std::array<unsigned char, kSize> bytes_;
};

inline constexpr std::size_t kSealOverhead = 40;  // 24-byte nonce + 16-byte tag

// The seven context labels; no two uses of a key share one.
inline constexpr std::string_view kLabelVaultKey = "ovd-desktop/vk/v1";
inline constexpr std::string_view kLabelIdentity = "ovd-desktop/identity/v1";
inline constexpr std::string_view kLabelRecoveryKek = "ovd-desktop/recovery-kek/v1";
inline constexpr std::string_view kLabelItemId = "ovd-desktop/item-id/v1";
inline constexpr std::string_view kLabelItem = "ovd-desktop/item/v1";
inline constexpr std::string_view kLabelOrgWrap = "ovd-desktop/org-wrap/v1";
inline constexpr std::string_view kLabelOrgKeyPin = "ovd-desktop/org-key-pin/v1";

// The one failure of this layer; it says nothing about the cause.
AppError crypto_error();

// nonce (24 fresh random bytes) || ciphertext || tag.
std::string aead_seal(const Key32& key, std::string_view aad, std::string_view plaintext);
// The plaintext, in a buffer wiped over its whole capacity when released.
Result<SecretBuffer> aead_open(const Key32& key, std::string_view aad, std::string_view blob);

// label || id (16 bytes) || version (big-endian 32-bit). Callers append their own fields.
std::string aad_prefix(std::string_view label, std::string_view id16, std::uint32_t version);
void append_be32(std::string& out, std::uint32_t v);
void append_be64(std::string& out, std::uint64_t v);

// HKDF-SHA256 (RFC 5869) with a 32-byte output; no salt means 32 zero bytes.
Key32 hkdf_sha256(const Key32& ikm, std::optional<std::string_view> salt, std::string_view info);
// The same for any input and output length (the standard's test vectors use others).
bool hkdf_sha256_into(std::string_view ikm, std::optional<std::string_view> salt, std::string_view info,
                      unsigned char* out, std::size_t len);
// HMAC-SHA256 of `message` under a 32-byte key.
std::array<unsigned char, 32> hmac_sha256(const Key32& key, std::string_view message);

Key32 random_key32();
std::string random_salt16();

// X25519 public key of a raw 32-byte secret (clamped inside).
Key32 x25519_public(const Key32& secret);

}  // namespace tv
