#pragma once
// The vault's key hierarchy: the vault key wrapped under the password and the recovery
// key-encryption keys, the account's X25519 identity sealed under the vault key, and the
// unlocked key sets that seal, open and name items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "app/result.hpp"
#include "app/secret.hpp"
#include "vault/crypto.hpp"
#include "vault/kdf.hpp"
#include "vault/recovery.hpp"

namespace tv {

// The public description of a vault, as the service keeps it. Byte fields hold raw bytes.
struct VaultHeader {
  std::string vaultId;  // hyphenated UUID text
  std::uint32_t keyVersion = 1;
  std::int64_t headerRevision = 0;
  KdfParams kdfParams;
  std::string kdfSalt;
  std::string wrappedVaultKey;
  std::string wrappedVaultKeyRecovery;  // empty: the vault cannot be opened with a phrase
  std::string recoverySalt;
  std::string identityPublicKey;
  std::string wrappedIdentitySecret;
  std::optional<std::string> createdAt;
  bool operator==(const VaultHeader&) const = default;
};

// Which vault a key set serves: the account's own, or an organization's (its 16-byte id).
struct VaultScope {
  std::optional<std::string> org_id;  // none: the account's sync vault
  bool is_account() const { return !org_id.has_value(); }
  bool operator==(const VaultScope&) const = default;
};

// The keys that seal, open and name the items of one vault.
struct ItemKeys {
  std::string vaultId;  // 16 bytes
  std::uint32_t keyVersion = 1;
  Key32 vaultKey;
  Key32 itemIdKey;
  VaultScope scope;
};

// The unlocked key set of the account's vault.
struct VaultKeys {
  std::string owner;  // the user id it was opened for
  ItemKeys keys;
  Key32 identitySecret;
  Key32 identityPublic;
  ~VaultKeys() { vault_keys_zeroize(); }
  void vault_keys_zeroize();
};

// The item-id key of a vault key (or organization key).
Key32 item_id_key_derive(const Key32& vault_key);
ItemKeys item_keys_new(std::string vault_id16, std::uint32_t key_version, const Key32& vault_key, VaultScope scope);

std::string vault_key_aad(std::string_view vault_id16, std::uint32_t key_version);
std::string identity_aad(std::string_view vault_id16, std::uint32_t key_version);

std::string vault_key_wrap(const Key32& kek, std::string_view vault_id16, std::uint32_t key_version, const Key32& vault_key);
Result<Key32> vault_key_unwrap(const Key32& kek, std::string_view vault_id16, std::uint32_t key_version,
                               std::string_view blob);

struct IdentityKeypair {
  Key32 secret;
  Key32 public_key;
};
IdentityKeypair identity_keypair_new();
std::string identity_secret_wrap(const Key32& vault_key, std::string_view vault_id16, std::uint32_t key_version,
                                 const Key32& secret);

// Opens the key set of a header with its vault key; `crypto` when the header does not belong
// to the key. The key passed in is wiped on every path.
Result<VaultKeys> vault_keys_open(std::string owner, const VaultHeader& header, Key32& vault_key);

// The vault key of a header from the sync password (`wrongPassword` when it does not open;
// parameter errors as they are) or from a typed recovery phrase (`wrongPassword`).
asio::awaitable<Result<Key32>> vault_key_from_password(VaultHeader header, std::string_view password);
Result<Key32> vault_key_from_phrase(const VaultHeader& header, std::string_view phrase);

// A new vault: its header (revision 0, no createdAt), its key and its recovery phrase.
struct VaultMaterial {
  VaultHeader header;
  Key32 vaultKey;
  RecoveryPhrase phrase;
  Key32 identitySecret;
};
asio::awaitable<Result<VaultMaterial>> vault_material_new(std::string_view password);

// The header re-wrapped under a new password with the default parameters; every other field,
// and so the recovery phrase and the identity, stays as it was.
asio::awaitable<Result<VaultHeader>> vault_password_rewrap(VaultHeader header, const Key32& vault_key,
                                                           std::string_view new_password);

// The keychain entry of a vault key: account name and the key's text form.
std::string vault_key_account(std::string_view user_id, std::string_view vault_id_text);
SecretString vault_key_secret_text(const Key32& key);
// The key of a keychain text: none when it is not base64 of exactly 32 bytes.
std::optional<Key32> vault_key_from_secret_text(std::string_view text);

}  // namespace tv
