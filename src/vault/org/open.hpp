#pragma once
// This account's way into an organization vault: the checked organization id, the account's
// unlocked keys, the organization key opened from this account's wrap and compared with the key
// this PC pinned on first use, and the vault's items fetched and verified in memory.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "vault/item.hpp"
#include "vault/keys.hpp"
#include "vault/org/api.hpp"
#include "vault/org/engine.hpp"

namespace tv {

// The 16 bytes of an organization id: white space around it is dropped, the rest must be the
// hyphenated form (either case); kind `invalidName` "organization id must be a UUID" otherwise.
Result<std::string> parse_org_id(std::string_view text);

// Binds the engine to the signed-in account and copies its unlocked keys; `vaultLocked` when the
// vault is locked or no account is bound.
Result<VaultKeys> org_account_keys(OrgEngine& engine);

enum class OrgKeyOpenKind { Opened, Unavailable, KeyChanged };
struct OrgKeyOpen {
  OrgKeyOpenKind kind = OrgKeyOpenKind::Unavailable;
  std::optional<ItemKeys> keys;  // when opened
  // This account's wrap was tried and does not open with its keys (they changed since the wrap
  // was made): the account no longer holds the organization key.
  bool wrapUnopenable = false;
};

// Opens this account's wrap and checks it against the pin (pinning it on first use). Never an
// error: failures end in Unavailable (with a warning where the Part of the key is at fault) or
// KeyChanged.
OrgKeyOpen org_key_open(OrgEngine& engine, std::string_view org_id16, const std::optional<OrgVaultInfo>& vault,
                        const std::optional<KeyWrap>& wrap);

struct OpenedOrgVault {
  Organization organization;
  ItemKeys keys;
};

// The organization, its vault and its opened key: `vaultLocked`, `other` "no such organization",
// `noVault` or `orgKeyChanged` when that is not possible.
asio::awaitable<Result<OpenedOrgVault>> org_vault_open(OrgEnginePtr engine, std::string org_id16);

struct OrgItem {
  std::optional<Plaintext> plaintext;  // none: deleted, or failed verification
  std::int64_t revision = 0;
};

// The items of an organization vault by item id text; decrypted documents are wiped with it.
struct OrgItems {
  std::map<std::string, OrgItem> items;
  OrgItems() = default;
  OrgItems(OrgItems&&) = default;
  OrgItems& operator=(OrgItems&&) = default;
  ~OrgItems();
};

// The whole feed, every live item opened and checked: an item that does not open or fails a
// check is kept without a plaintext and named in a warning; it stops nothing.
asio::awaitable<Result<OrgItems>> org_items_pull(OrgEnginePtr engine, const ItemKeys& keys);

// Whether a decrypted document is a usable org_ssh_key item stored under `item_id`.
bool org_item_verified(const ItemKeys& keys, std::string_view item_id, const Plaintext& p);

}  // namespace tv
