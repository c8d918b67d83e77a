#pragma once
// Organization keys: the 32-byte key wrapped for one member's X25519 identity, the opening of
// this account's wrap, and the keyed commitment that pins the key a device first opened.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "vault/crypto.hpp"
#include "vault/keys.hpp"

namespace tv {

inline constexpr std::size_t kOrgWrapSize = 104;  // E (32) || sealed blob (72)

// The wrap of `org_key` for one member and key version; `crypto` when the member's key gives a
// non-contributory shared secret (a low-order point).
Result<std::string> org_key_wrap(std::string_view org_id16, std::uint32_t key_version, std::string_view user_id16,
                                 std::string_view identity_public, const Key32& org_key);
// The organization key inside a wrap for this account, or none when it does not open (too
// short, a low-order E, another member, organization or key version, a changed byte).
std::optional<Key32> org_key_unwrap(std::string_view org_id16, std::uint32_t key_version, std::string_view user_id16,
                                    const Key32& identity_secret, std::string_view wrap);

// 64 hex digits of HMAC-SHA256(HKDF(org key, "…/org-key-pin/v1"), org id || vault id || version).
std::string org_key_commitment(const Key32& org_key, std::string_view org_id16, std::string_view vault_id16,
                               std::uint32_t key_version);

// The key set of an organization vault.
ItemKeys org_item_keys(std::string vault_id16, std::uint32_t key_version, const Key32& org_key,
                       std::string org_id16);

}  // namespace tv
