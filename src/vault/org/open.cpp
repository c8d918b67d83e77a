/*
 * Leads from an organization id to that vault's decrypted items. Opening a vault first confirms
 * that the account's keys are unlocked, then fetches the organization and its vault state, unwraps
 * the organization key with the account's identity secret and compares the key's commitment with
 * the one pinned in the user's folder. The item keys that come out of this are what the pull uses
 * to open and check each live item. Pins are read and written under the engine's pins lock, which
 * is shared by whatever else touches that file.
 */
#include "vault/org/open.hpp"

#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"
#include "sync/records/documents.hpp"
#include "vault/org/pins.hpp"
#include "vault/org/wrap.hpp"

namespace tv {
namespace {

}  // namespace

Result<std::string> parse_org_id(std::string_view text) {
  const std::string trimmed = trim_unicode(text);
  auto refused = [] { return AppError::invalid_name("organization id must be a UUID"); };
  // 36 is 32 hex digits plus 4 hyphens. The length alone would let a misplaced hyphen through, so
  // the bytes are also turned back into text and must reproduce the lower-cased input exactly.
  if (trimmed.size() != 36) return refused();
  auto bytes = uuid_bytes(trimmed);
  if (!bytes || to_lower_unicode(trimmed) != uuid_text(*bytes)) return refused();
  return *bytes;
}

Result<VaultKeys> org_account_keys(OrgEngine& engine) {
  engine.attach();
  auto keys = engine.account_keys();
  if (!keys) return AppError::text(ErrorCode::VaultLocked);
  return std::move(*keys);
}

// Works from cheap checks to costly ones: presence, key version, ids, unwrapping, then the pin.
// `unavailable` starts with the default kind, so an early return needs nothing set. The engine
// must already be attached, because this function reads the account keys without attaching.
OrgKeyOpen org_key_open(OrgEngine& engine, std::string_view org_id16, const std::optional<OrgVaultInfo>& vault,
                        const std::optional<KeyWrap>& wrap) {
  OrgKeyOpen unavailable;
  auto keys = engine.account_keys();
  if (!keys || !vault || !wrap) return unavailable;
  // A wrap of an older key: an editor has to grant the current one.
  if (wrap->keyVersion != vault->keyVersion) return unavailable;
  auto user16 = uuid_bytes(keys->owner);
  auto vault16 = uuid_bytes(vault->vaultId);
  if (!user16 || !vault16) return unavailable;

  auto org_key = org_key_unwrap(org_id16, vault->keyVersion, *user16, keys->identitySecret, wrap->wrappedKey);
  // The unwrap was the last use of the identity secret; from here on just `keys->owner` is read.
  keys->identitySecret.wipe();
  if (!org_key) {
    // Set on this path alone, so a caller can tell a wrap that fails to open from a locked vault,
    // a missing wrap or an outdated key version, which leave it false.
    unavailable.wrapUnopenable = true;
    engine.log_warn_once(tr("Ключ организации не открывается ключом этого аккаунта",
                            "The organization key does not open with this account's key"));
    return unavailable;
  }
  const std::string vault_text = uuid_text(*vault16);
  const std::string org_text = uuid_text(org_id16);
  const std::string commitment = org_key_commitment(*org_key, org_id16, *vault16, vault->keyVersion);

  // The outcome is recorded under the lock and acted on after it is released, so the warnings are
  // logged without holding up other users of the pins.
  enum class Pin { Match, Changed, Failed };
  Pin outcome = Pin::Match;
  std::string failure;
  {
    // Held from the read to the write. Otherwise two openings could each read the file without a
    // pin, and the later write would drop what the earlier one had added.
    std::lock_guard lock(engine.pins_lock());
    auto folder = engine.user_dir(keys->owner);
    // A folder error is carried over as the read's error, so one branch handles both. It also
    // means `*folder` further down is reached only when the folder exists as a value.
    auto pins = folder ? org_pins_read(*folder) : Result<OrgPins>(folder.error());
    if (!pins) {
      outcome = Pin::Failed;
      failure = error_display(pins.error());
    } else {
      // Creates an empty entry for an organization not seen before, but only in memory; the file
      // changes in the first-use branch alone. An existing entry without a key keeps its pinned
      // members.
      OrgPin& entry = pins->orgs[org_text];
      if (entry.key) {
        // All three parts must agree. A pin for version 1 met by version 2 therefore counts as
        // changed, even within the same vault, and the stored pin is left as it was.
        const bool same = entry.key->keyVersion == vault->keyVersion && entry.key->vaultId == vault_text &&
                          entry.key->commitment == commitment;
        if (!same) outcome = Pin::Changed;
      } else {
        // Trust on first use.
        entry.key = OrgKeyPin{vault_text, vault->keyVersion, commitment};
        // A key whose pin could not be saved is not handed out, since the next opening would have
        // nothing to compare with. `entry` points into the moved-from pins and must not be used
        // after this.
        if (auto written = org_pins_write(*folder, std::move(*pins)); !written) {
          outcome = Pin::Failed;
          failure = error_display(written.error());
        }
      }
    }
  }
  if (outcome == Pin::Changed) {
    engine.log_warn_once(text_fill(tr("Организация {}: сервер выдал не тот ключ хранилища, который этот ПК открывал "
                                 "раньше, — доступ остановлен до подтверждения",
                                 "Organization {}: the server handed out a different vault key than the one this "
                                 "PC opened before — access stopped until you confirm"), {org_text}));
    return OrgKeyOpen{OrgKeyOpenKind::KeyChanged, std::nullopt};
  }
  if (outcome == Pin::Failed) {
    engine.log_warn_once(text_fill(tr("Доверенные ключи организаций не прочитаны: {}",
                                 "Could not read the trusted organization keys: {}"), {failure}));
    return unavailable;
  }
  return OrgKeyOpen{OrgKeyOpenKind::Opened, org_item_keys(*vault16, vault->keyVersion, *org_key, std::string(org_id16))};
}

asio::awaitable<Result<OpenedOrgVault>> org_vault_open(OrgEnginePtr engine, std::string org_id16) {
  {
    // Only the check counts here; the copy goes at once.
    TV_CO_TRY(VaultKeys keys, org_account_keys(*engine));
    (void)keys;
  }
  TV_CO_TRY(Organization org, co_await org_find(engine->api(), org_id16));
  TV_CO_TRY(OrgVaultState state, co_await sync_api_org_vault_state(engine->api(), org_id16));
  if (!state.exists) co_return AppError::text(ErrorCode::NoVault);
  // The account keys are read afresh here, after the two awaits, so a vault locked in the meantime
  // ends as unavailable.
  OrgKeyOpen opened = org_key_open(*engine, org_id16, state.vault, state.myWrap);
  if (opened.kind == OrgKeyOpenKind::KeyChanged) co_return AppError::text(ErrorCode::OrgKeyChanged);
  if (opened.kind != OrgKeyOpenKind::Opened) co_return AppError::text(ErrorCode::VaultLocked);
  co_return OpenedOrgVault{std::move(org), std::move(*opened.keys)};
}

OrgItems::~OrgItems() {
  for (auto& [id, item] : items) {
    if (item.plaintext) json_wipe_strings(item.plaintext->data);
  }
}

// The item id is recomputed from the keys, the kind and the document's own name. A valid document
// stored under another item's id, or one whose name was altered, therefore does not match.
bool org_item_verified(const ItemKeys& keys, std::string_view item_id, const Plaintext& p) {
  return p.v == 1 && p.kind == "org_ssh_key" && uuid_text(item_id_for(keys, "org_ssh_key", p.name)) == item_id &&
         sync_record_validate(SyncItemKind::SshKey, p.name, p.data);
}

// `keys` is a reference held across a suspension, so the caller has to keep it alive until the
// awaitable completes.
asio::awaitable<Result<OrgItems>> org_items_pull(OrgEnginePtr engine, const ItemKeys& keys) {
  TV_CO_TRY(std::vector<WireItem> feed, co_await engine->pull_all(keys));
  OrgItems out;
  for (auto& wire : feed) {
    OrgItem item;
    item.revision = wire.revision;
    // A deleted item skips decryption but still enters the map with its revision.
    if (!wire.deleted) {
      auto bytes = item_open(keys, wire.itemId, wire.revision, wire.keyVersion, wire.ciphertext);
      std::optional<Plaintext> plain;
      if (bytes) {
        auto read = plaintext_from_json(std::string_view(bytes->data(), bytes->size()));
        if (read) plain = std::move(*read);
      }
      if (plain && org_item_verified(keys, wire.itemId, *plain)) {
        item.plaintext = std::move(plain);
      } else {
        // A rejected document never reaches `out`, whose destructor does the wiping for stored
        // ones, so it is wiped here.
        if (plain) json_wipe_strings(plain->data);
        engine->log_append(SyncLogLevel::Warn,
                           text_fill(tr("Ключ организации {} не прошёл проверку", "Organization key {} failed verification"), {wire.itemId}));
      }
    }
    out.items.insert_or_assign(wire.itemId, std::move(item));
  }
  co_return out;
}

}  // namespace tv
