/*
 * Builds, opens and rewraps the key hierarchy of a vault. A random vault key encrypts the items
 * and the identity secret, and is itself stored wrapped under a key from the password and another
 * from the recovery phrase. Unlocking first recovers the vault key by either route;
 * vault_keys_open then uses it to open the identity secret and derive the item id key. A password
 * change therefore replaces one wrapping and leaves the items alone. The vault id and key version
 * are bound into each wrapping, so they must match when it is opened.
 */
#include "vault/keys.hpp"

#include <sodium.h>

#include "app/base64.hpp"
#include "app/uuid.hpp"

namespace tv {

// Clears the secret keys and the owner text. The vault id, key version and public key keep their
// values.
void VaultKeys::vault_keys_zeroize() {
  wipe_string(owner);
  keys.vaultKey.wipe();
  keys.itemIdKey.wipe();
  identitySecret.wipe();
}

Key32 item_id_key_derive(const Key32& vault_key) { return hkdf_sha256(vault_key, std::nullopt, kLabelItemId); }

// The item id key is derived here, not passed in, so it cannot get out of step with the vault key.
// A new vault key therefore also changes the ids of items with the same kind and name.
ItemKeys item_keys_new(std::string vault_id16, std::uint32_t key_version, const Key32& vault_key, VaultScope scope) {
  ItemKeys k;
  k.vaultId = std::move(vault_id16);
  k.keyVersion = key_version;
  k.vaultKey = vault_key;
  k.itemIdKey = item_id_key_derive(vault_key);
  k.scope = std::move(scope);
  return k;
}

std::string vault_key_aad(std::string_view vault_id16, std::uint32_t key_version) {
  return aad_prefix(kLabelVaultKey, vault_id16, key_version);
}

// Differs from vault_key_aad in its label alone, which keeps a wrapped identity secret from being
// accepted as a wrapped vault key.
std::string identity_aad(std::string_view vault_id16, std::uint32_t key_version) {
  return aad_prefix(kLabelIdentity, vault_id16, key_version);
}

std::string vault_key_wrap(const Key32& kek, std::string_view vault_id16, std::uint32_t key_version,
                           const Key32& vault_key) {
  return aead_seal(kek, vault_key_aad(vault_id16, key_version), vault_key.view());
}

Result<Key32> vault_key_unwrap(const Key32& kek, std::string_view vault_id16, std::uint32_t key_version,
                               std::string_view blob) {
  TV_TRY(SecretBuffer plain, aead_open(kek, vault_key_aad(vault_id16, key_version), blob));
  // A blob can authenticate and still hold another length; without this check Key32 would silently
  // become all zero.
  if (plain.size() != Key32::kSize) return crypto_error();
  return Key32(std::string_view(plain.data(), plain.size()));
}

IdentityKeypair identity_keypair_new() {
  IdentityKeypair k;
  k.secret = random_key32();
  k.public_key = x25519_public(k.secret);
  return k;
}

std::string identity_secret_wrap(const Key32& vault_key, std::string_view vault_id16, std::uint32_t key_version,
                                 const Key32& secret) {
  return aead_seal(vault_key, identity_aad(vault_id16, key_version), secret.view());
}

// Consumes vault_key: the guard zeroes the caller's key on each way out, success included. On
// success the surviving copy is the one in the returned keys.
Result<VaultKeys> vault_keys_open(std::string owner, const VaultHeader& header, Key32& vault_key) {
  struct WipeOnExit {
    Key32& k;
    ~WipeOnExit() { k.wipe(); }
  } wipe{vault_key};
  auto id = uuid_bytes(header.vaultId);
  if (!id) return crypto_error();
  TV_TRY(SecretBuffer secret, aead_open(vault_key, identity_aad(*id, header.keyVersion), header.wrappedIdentitySecret));
  if (secret.size() != Key32::kSize) return crypto_error();
  VaultKeys out;
  out.identitySecret = Key32(std::string_view(secret.data(), secret.size()));
  out.identityPublic = x25519_public(out.identitySecret);
  // The header's public key is not covered by the seal, so it is compared with the one derived
  // from the opened secret. The size test comes first because the comparison reads 32 bytes.
  if (header.identityPublicKey.size() != Key32::kSize ||
      sodium_memcmp(out.identityPublic.data(), header.identityPublicKey.data(), Key32::kSize) != 0)
    return crypto_error();
  out.owner = std::move(owner);
  out.keys = item_keys_new(*id, header.keyVersion, vault_key, VaultScope{});
  return out;
}

// The header is taken by value because its fields are still needed after the suspension.
asio::awaitable<Result<Key32>> vault_key_from_password(VaultHeader header, std::string_view password) {
  auto id = uuid_bytes(header.vaultId);
  Result<Key32> kek = co_await password_kek_derive(password, header.kdfSalt, header.kdfParams);
  // A failed derivation, for instance from unsupported parameters, keeps its own error and is not
  // reported as a wrong password.
  if (!kek) co_return std::move(kek).error();
  // Tested after the derivation, so an unreadable vault id gives the same answer as a failed
  // unwrap.
  if (!id) co_return AppError::text(ErrorCode::WrongPassword);
  auto key = vault_key_unwrap(*kek, *id, header.keyVersion, header.wrappedVaultKey);
  kek->wipe();
  if (!key) co_return AppError::text(ErrorCode::WrongPassword);
  co_return std::move(key).value();
}

// A phrase that cannot be parsed returns the parser's error. A header without a recovery wrapping,
// an unreadable vault id and a failed unwrap all give WrongPassword.
Result<Key32> vault_key_from_phrase(const VaultHeader& header, std::string_view phrase) {
  TV_TRY(Key32 entropy, recovery_phrase_parse(phrase));
  auto id = uuid_bytes(header.vaultId);
  if (header.wrappedVaultKeyRecovery.empty() || !id) return AppError::text(ErrorCode::WrongPassword);
  Key32 kek = recovery_kek_derive(entropy, header.recoverySalt);
  entropy.wipe();
  auto key = vault_key_unwrap(kek, *id, header.keyVersion, header.wrappedVaultKeyRecovery);
  if (!key) return AppError::text(ErrorCode::WrongPassword);
  return key;
}

asio::awaitable<Result<VaultMaterial>> vault_material_new(std::string_view password) {
  VaultMaterial m;
  const std::string id_text = uuid_v4();
  // The dereference relies on uuid_v4 producing text that uuid_bytes accepts.
  const std::string id = *uuid_bytes(id_text);
  m.vaultKey = random_key32();
  m.header.vaultId = id_text;
  m.header.keyVersion = 1;
  m.header.headerRevision = 0;
  m.header.kdfSalt = random_salt16();
  m.header.kdfParams = kdf_params_default();
  Result<Key32> kek = co_await password_kek_derive(password, m.header.kdfSalt, m.header.kdfParams);
  if (!kek) co_return std::move(kek).error();
  m.phrase = recovery_phrase_new();
  m.header.recoverySalt = random_salt16();
  Key32 recovery_kek = recovery_kek_derive(m.phrase.entropy, m.header.recoverySalt);
  IdentityKeypair identity = identity_keypair_new();
  // The same vault key is wrapped twice, so the password or the phrase alone can open it. The
  // literal 1 must equal the header's keyVersion set above, since opening rebuilds the associated
  // data from the header.
  m.header.wrappedVaultKey = vault_key_wrap(*kek, id, 1, m.vaultKey);
  m.header.wrappedVaultKeyRecovery = vault_key_wrap(recovery_kek, id, 1, m.vaultKey);
  m.header.wrappedIdentitySecret = identity_secret_wrap(m.vaultKey, id, 1, identity.secret);
  m.header.identityPublicKey = std::string(identity.public_key.view());
  m.identitySecret = identity.secret;
  kek->wipe();
  co_return m;
}

// The vault key and its version stay the same, so the recovery wrapping, identity secret and items
// remain valid. vault_key is a reference used after the suspension: the caller must keep it alive
// until the coroutine finishes.
asio::awaitable<Result<VaultHeader>> vault_password_rewrap(VaultHeader header, const Key32& vault_key,
                                                           std::string_view new_password) {
  auto id = uuid_bytes(header.vaultId);
  if (!id) co_return crypto_error();
  std::string salt = random_salt16();
  const KdfParams params = kdf_params_default();
  Result<Key32> kek = co_await password_kek_derive(new_password, salt, params);
  if (!kek) co_return std::move(kek).error();
  // The header copy changes after the derivation has succeeded, and salt, parameters and wrapping
  // change together; a mix of old and new would not open. The parameters return to the defaults
  // even if the header carried others.
  header.kdfSalt = std::move(salt);
  header.kdfParams = params;
  header.wrappedVaultKey = vault_key_wrap(*kek, *id, header.keyVersion, vault_key);
  kek->wipe();
  co_return header;
}

// For user "u1" and vault "v1" the result is "sync-vk:u1:v1", so each pair of user and vault has
// its own entry name.
std::string vault_key_account(std::string_view user_id, std::string_view vault_id_text) {
  std::string out = "sync-vk:";
  out.append(user_id).append(":").append(vault_id_text);
  return out;
}

SecretString vault_key_secret_text(const Key32& key) {
  std::string text = base64_encode(key.view());
  SecretString out(text);
  wipe_string(text);
  return out;
}

std::optional<Key32> vault_key_from_secret_text(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::nullopt;
  std::optional<Key32> out;
  // Decoded text of another length gives none, not a zero key. The decoded bytes are wiped in both
  // cases.
  if (bytes->size() == Key32::kSize) out.emplace(*bytes);
  wipe_string(*bytes);
  return out;
}

}  // namespace tv
