/*
 * Seals an organization key to one member and opens it again, and derives the commitment used for
 * pinning. Each wrap is a fresh public key E followed by the sealed key; the X25519 result and
 * both public keys feed HKDF to give the sealing key. Wrapping and unwrapping must build the same
 * salt and associated data byte for byte, so a change to either helper makes existing wraps
 * unopenable.
 */
#include "vault/org/wrap.hpp"

#include <sodium.h>

namespace tv {
namespace {

// Ties the sealed key to its organization, key version and member, so a wrap presented under
// different values fails to open. Ids are the raw 16 bytes, not the text.
std::string wrap_aad(std::string_view org_id16, std::uint32_t key_version, std::string_view user_id16) {
  std::string aad = aad_prefix(kLabelOrgWrap, org_id16, key_version);
  aad.append(user_id16.substr(0, 16));
  // Fixes the length at the label plus 36 bytes, filling up with zeros if the user id is short.
  aad.resize(kLabelOrgWrap.size() + 36, '\0');
  return aad;
}

// X25519(secret, point); false for a non-contributory result (libsodium refuses all-zero).
bool shared_secret(const Key32& secret, std::string_view point, Key32& out) {
  // crypto_scalarmult takes a bare pointer and reads 32 bytes, so the length must be checked
  // first.
  if (point.size() != Key32::kSize) return false;
  return crypto_scalarmult(out.data(), secret.data(), reinterpret_cast<const unsigned char*>(point.data())) == 0;
}

Key32 wrapping_key(const Key32& shared, std::string_view e_public, std::string_view identity_public) {
  std::string salt;
  salt.reserve(64);
  // The order is E, then the member's identity key, on both sides.
  salt.append(e_public).append(identity_public);
  return hkdf_sha256(shared, salt, kLabelOrgWrap);
}

}  // namespace

Result<std::string> org_key_wrap(std::string_view org_id16, std::uint32_t key_version, std::string_view user_id16,
                                 std::string_view identity_public, const Key32& org_key) {
  // A new secret for each wrap. It is not part of the output: the member reaches the same shared
  // secret from E and their own identity secret.
  const Key32 e = random_key32();
  const Key32 e_public = x25519_public(e);
  Key32 s;
  if (!shared_secret(e, identity_public, s)) return crypto_error();
  const Key32 k = wrapping_key(s, e_public.view(), identity_public);
  std::string out(e_public.view());
  out += aead_seal(k, wrap_aad(org_id16, key_version, user_id16), org_key.view());
  return out;
}

std::optional<Key32> org_key_unwrap(std::string_view org_id16, std::uint32_t key_version, std::string_view user_id16,
                                    const Key32& identity_secret, std::string_view wrap) {
  if (wrap.size() < Key32::kSize) return std::nullopt;
  const std::string_view e_public = wrap.substr(0, Key32::kSize);
  // The salt needs the member's public key, which the wrap does not carry, so it is recomputed
  // from the secret.
  const Key32 own_public = x25519_public(identity_secret);
  Key32 s;
  if (!shared_secret(identity_secret, e_public, s)) return std::nullopt;
  const Key32 k = wrapping_key(s, e_public, own_public.view());
  auto plain = aead_open(k, wrap_aad(org_id16, key_version, user_id16), wrap.substr(Key32::kSize));
  if (!plain || plain->size() != Key32::kSize) return std::nullopt;
  return Key32(std::string_view(plain->data(), plain->size()));
}

std::string org_key_commitment(const Key32& org_key, std::string_view org_id16, std::string_view vault_id16,
                               std::uint32_t key_version) {
  // The MAC key is derived from the organization key, so the commitment can be stored to recognise
  // that key without containing it.
  const Key32 pin_key = hkdf_sha256(org_key, std::nullopt, kLabelOrgKeyPin);
  std::string message;
  message.append(org_id16.substr(0, 16)).append(vault_id16.substr(0, 16));
  // Keeps the ids at 32 bytes, so the version occupies bytes 32 to 35 of a 36-byte message.
  message.resize(32, '\0');
  append_be32(message, key_version);
  auto tag = hmac_sha256(pin_key, message);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : tag) {
    // High half first: 0xA7 gives "a", then "7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  sodium_memzero(tag.data(), tag.size());
  return out;
}

ItemKeys org_item_keys(std::string vault_id16, std::uint32_t key_version, const Key32& org_key,
                       std::string org_id16) {
  return item_keys_new(std::move(vault_id16), key_version, org_key, VaultScope{std::move(org_id16)});
}

}  // namespace tv
