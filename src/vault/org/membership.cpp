/*
 * Carries out the commands that decide who holds an organization vault's key. Each command starts
 * with prologue, which checks the id, takes the pass lock and fetches the account keys, and ends
 * by rebuilding the listing entry from the server as its answer. org_vault_sync grants the key
 * only to members whose current identity key matches the fingerprint that was approved, then
 * records those identities in the local pins. Trusting a changed key drops the old key pin, and
 * re-creation replaces a vault only after checking that no usable wrap of its key is left.
 */
#include "vault/org/membership.hpp"

#include <stdexcept>

#include "app/hash.hpp"
#include "app/params.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"
#include "vault/org/listing.hpp"
#include "vault/org/open.hpp"
#include "vault/org/pins.hpp"
#include "vault/org/wrap.hpp"

namespace tv {
namespace {

bool is_http(const AppError& e, int status) { return e.code == ErrorCode::Http && e.number == static_cast<unsigned>(status); }

// The prologue every membership command shares: the engine, the id, the pass lock, the keys.
struct Prologue {
  std::string org16;
  // Being a member, the guard keeps the pass lock until the command's Prologue is destroyed, so
  // the network calls and the final entry are covered too.
  AsyncMutex::Guard pass;
  VaultKeys keys;
};

// The body starts only when awaited and org_id is a view, so the caller must keep the string alive
// until then. A malformed id fails before waiting for the lock.
asio::awaitable<Result<Prologue>> prologue(OrgEnginePtr engine, std::string_view org_id) {
  TV_CO_TRY(std::string org16, parse_org_id(org_id));
  AsyncMutex::Guard pass = co_await engine->pass_lock().lock();
  TV_CO_TRY(VaultKeys keys, org_account_keys(*engine));
  co_return Prologue{std::move(org16), std::move(pass), std::move(keys)};
}

asio::awaitable<Result<Json>> entry_answer(OrgEnginePtr engine, const std::string& org16) {
  TV_CO_TRY(OrgListEntry entry, co_await org_list_entry_for(engine, org16));
  co_return org_list_entry_to_json(entry);
}

}  // namespace

// This grouped form is for display and approval; the pins store the plain sha256_hex text of the
// same key.
std::string key_fingerprint(std::string_view public_key) { return fingerprint_group4(sha256_hex(public_key)); }

std::string fingerprint_compact(std::string_view text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const auto cp = utf8_next(text, i);
    // Bytes that do not decode as UTF-8 are kept, so damaged text stays different instead of
    // shrinking into a match. "AB12 cd34" becomes "ab12cd34".
    if (!cp || !is_unicode_space(*cp)) kept.append(text.substr(start, i - start));
  }
  return to_lower_unicode(kept);
}

bool fingerprints_equal(std::string_view approved, std::string_view computed) {
  const std::string a = fingerprint_compact(approved);
  // An approval made only of white space also compacts to nothing, and is refused even if the
  // computed text were empty.
  return !a.empty() && a == fingerprint_compact(computed);
}

// Reads, changes and writes the file under one lock so that a concurrent update is not lost.
// Listed members are added or overwritten; other members and the key pin stay.
Status org_members_pin(OrgEngine& engine, std::string_view user_id, std::string_view org_id16,
                       const std::vector<std::pair<std::string, std::string>>& pins) {
  std::lock_guard lock(engine.pins_lock());
  TV_TRY(auto folder, engine.user_dir(user_id));
  TV_TRY(OrgPins file, org_pins_read(folder));
  OrgPin& entry = file.orgs[uuid_text(org_id16)];
  for (const auto& [user, fingerprint] : pins) entry.members[user] = fingerprint;
  return org_pins_write(folder, std::move(file));
}

void from_json(const Json& j, MemberApproval& a) {
  if (!j.is_object()) throw std::invalid_argument(std::string("invalid type: ") + json_type_name(j) + ", expected an object");
  // Both fields are checked before either is assigned, so a is unchanged when this throws. A null
  // value counts as a wrong type, not as a missing field.
  for (const char* key : {"userId", "fingerprint"}) {
    auto it = j.find(key);
    if (it == j.end()) throw std::invalid_argument(std::string("missing field `") + key + "`");
    if (!it->is_string()) {
      throw std::invalid_argument(std::string("invalid type: ") + json_type_name(*it) + ", expected a string");
    }
  }
  a.userId = j.at("userId").get<std::string>();
  a.fingerprint = j.at("fingerprint").get<std::string>();
}

asio::awaitable<Result<Json>> org_vault_join(OrgEnginePtr engine, std::string org_id) {
  TV_CO_TRY(Prologue p, co_await prologue(engine, org_id));
  // The join only needs an unlocked vault: the keys go at once.
  p.keys.vault_keys_zeroize();
  TV_CO_CHECK(co_await sync_api_org_join(engine->api(), p.org16));
  engine->log_append(SyncLogLevel::Info, tr("Запрос на доступ к хранилищу организации отправлен",
                                           "Access to the organization vault requested"));
  co_return co_await entry_answer(engine, p.org16);
}

asio::awaitable<Result<Json>> org_vault_trust_key(OrgEnginePtr engine, std::string org_id) {
  TV_CO_TRY(Prologue p, co_await prologue(engine, org_id));
  {
    // The scope ends before the entry is built, because org_list_entry_build takes pins_lock
    // again.
    std::lock_guard lock(engine->pins_lock());
    TV_CO_TRY(auto folder, engine->user_dir(p.keys.owner));
    TV_CO_TRY(OrgPins pins, org_pins_read(folder));
    auto it = pins.orgs.find(uuid_text(p.org16));
    if (it != pins.orgs.end() && it->second.key) {
      // Only the key pin is dropped, not the member pins. The new key is pinned on first use when
      // the entry below opens the vault.
      it->second.key.reset();
      TV_CO_CHECK(org_pins_write(folder, std::move(pins)));
    }
  }
  TV_CO_TRY(OrgListEntry entry, co_await org_list_entry_for(engine, p.org16));
  // Logged only when the vault really opened; dropping the pin alone does not show that the new
  // key works.
  if (entry.unlocked) {
    engine->log_append(SyncLogLevel::Warn, text_fill(tr("{}: новый ключ хранилища организации принят на этом ПК",
                                                  "{}: the new organization vault key is accepted on this PC"), {entry.name}));
  }
  co_return org_list_entry_to_json(entry);
}

asio::awaitable<Result<Json>> org_vault_recreate(OrgEnginePtr engine, std::string org_id) {
  TV_CO_TRY(Prologue p, co_await prologue(engine, org_id));
  ApiPtr api = engine->api();
  TV_CO_TRY(OrgVaultState state, co_await sync_api_org_vault_state(api, p.org16));
  if (!state.canEdit) co_return AppError::other("only an editor of the organization vault can re-create it");
  if (state.exists) {
    // A key that someone can still open is never thrown away.
    const OrgKeyOpen opened = org_key_open(*engine, p.org16, state.vault, state.myWrap);
    if (opened.kind == OrgKeyOpenKind::Opened) co_return AppError::text(ErrorCode::OrgVaultExists);
    TV_CO_TRY(std::vector<OrgMember> members, co_await sync_api_org_members(api, p.org16));
    for (const auto& m : members) {
      // This account's own wrap that its keys no longer open holds nothing (as the listing says).
      const bool mine = uuid_bytes(m.userId) && uuid_bytes(m.userId) == uuid_bytes(p.keys.owner);
      // One current wrap of another member is enough to refuse. If the only current wrap is this
      // account's own and it no longer opens, the loop passes.
      if (m.hasCurrentWrap && !(mine && opened.wrapUnopenable)) co_return AppError::text(ErrorCode::OrgVaultExists);
    }
    auto deleted = co_await sync_api_org_vault_delete(api, p.org16);
    if (!deleted) {
      const AppError& e = deleted.error();
      // The server makes its own check, which covers a wrap stored after the member list was
      // fetched.
      if (is_http(e, 409) && e.a == "ORG_KEY_HELD") co_return AppError::text(ErrorCode::OrgVaultExists);
      // Not found and method not allowed do not stop the run; the create call below then decides
      // the outcome.
      if (!is_http(e, 404) && !is_http(e, 405)) co_return std::move(deleted).error();
    }
  }
  TV_CO_CHECK(co_await org_vault_create_run(engine, p.org16, p.keys));
  engine->log_append(SyncLogLevel::Warn,
                     tr("Хранилище организации пересоздано с новым ключом: ключи старого хранилища потеряны",
                        "The organization vault was re-created with a new key: the keys of the old vault are lost"));
  co_return co_await entry_answer(engine, p.org16);
}

asio::awaitable<Result<Json>> org_vault_sync(OrgEnginePtr engine, std::string org_id,
                                             std::vector<MemberApproval> approve) {
  TV_CO_TRY(Prologue p, co_await prologue(engine, org_id));
  ApiPtr api = engine->api();
  TV_CO_TRY(OrgVaultState state, co_await sync_api_org_vault_state(api, p.org16));
  if (!state.exists && !approve.empty()) co_return AppError::text(ErrorCode::NoVault);
  // Without approvals this is a plain refresh, which needs neither edit rights nor an open vault.
  if (!state.exists || approve.empty()) co_return co_await entry_answer(engine, p.org16);
  if (!state.canEdit) co_return AppError::other("only an editor of the organization vault can grant access");

  OrgKeyOpen opened = org_key_open(*engine, p.org16, state.vault, state.myWrap);
  // Tested before the general case so that a changed key gets its own error instead of looking
  // like a locked vault.
  if (opened.kind == OrgKeyOpenKind::KeyChanged) co_return AppError::text(ErrorCode::OrgKeyChanged);
  if (opened.kind != OrgKeyOpenKind::Opened) co_return AppError::text(ErrorCode::VaultLocked);
  // A reference into opened.keys, not to be used after the reset near the end.
  const ItemKeys& org_keys = *opened.keys;
  TV_CO_TRY(std::vector<OrgMember> members, co_await sync_api_org_members(api, p.org16));

  // Wraps are collected first and sent in one request, so if the third of three approvals fails
  // its check, the first two are not granted either.
  std::vector<MemberWrap> wraps;
  std::vector<std::pair<std::string, std::string>> pins;
  for (const auto& a : approve) {
    auto user = uuid_normalize(a.userId);
    if (!user) co_return AppError::invalid_name("member id must be a UUID");
    const OrgMember* member = nullptr;
    for (const auto& m : members) {
      // Both sides are normalized, so a difference in how the UUID is written does not hide a
      // member.
      if (uuid_normalize(m.userId) == user) {
        member = &m;
        break;
      }
    }
    // Unknown members and those who already hold the key are skipped without an error, so
    // repeating a completed request grants nothing new.
    if (!member || member->hasCurrentWrap) continue;
    const std::string shown = member->name.empty() ? *user : member->name;
    if (member->identityPublicKey.size() != 32) co_return AppError::text(ErrorCode::MemberKeyChanged, shown);
    // The fingerprint is computed from the key just fetched, and that same key is wrapped for
    // below, so access goes to the identity that was approved.
    if (!fingerprints_equal(a.fingerprint, key_fingerprint(member->identityPublicKey))) {
      engine->log_append(SyncLogLevel::Warn, text_fill(tr("{}: ключ участника изменился после проверки — доступ не выдан",
                                                    "{}: the member's key changed after it was checked — access not granted"), {shown}));
      co_return AppError::text(ErrorCode::MemberKeyChanged, shown);
    }
    TV_CO_TRY(std::string wrap, org_key_wrap(p.org16, org_keys.keyVersion, *uuid_bytes(*user),
                                             member->identityPublicKey, org_keys.vaultKey));
    wraps.push_back(MemberWrap{*user, std::move(wrap)});
    pins.emplace_back(*user, sha256_hex(member->identityPublicKey));
  }
  if (!wraps.empty()) {
    TV_CO_TRY(std::uint32_t stored, co_await sync_api_org_wraps_put(api, p.org16, org_keys.keyVersion, std::move(wraps)));
    // The wraps are already stored on the server, so a pin failure is logged and does not turn the
    // grant into an error.
    if (auto pinned = org_members_pin(*engine, p.keys.owner, p.org16, pins); !pinned) {
      engine->log_append(SyncLogLevel::Warn, text_fill(tr("Подтверждённые ключи участников не запомнены: {}",
                                                    "The approved member keys were not remembered: {}"), {error_display(pinned.error())}));
    }
    engine->log_append(SyncLogLevel::Info, text_fill(tr("Ключ организации выдан подтверждённым участникам: {}",
                                                  "Organization key granted to approved members: {}"), {std::to_string(stored)}));
  }
  // Drops the opened keys before waiting on the network again for the answer.
  opened.keys.reset();
  co_return co_await entry_answer(engine, p.org16);
}

}  // namespace tv
