/*
 * Combines the server's view of an organization vault with what this account's keys can open, and
 * turns the result into the JSON entries of the listing. org_list builds an entry per organization
 * and drops the hidden ones, while org_list_entry_for builds a single entry and reports a hidden
 * one as an error. Creating a vault uploads the wrapped new key first, pins its commitment locally
 * second, and answers with an entry read afresh from the server. The pin file is read and changed
 * here under the engine's pins_lock, and the public create command also holds the pass lock
 * throughout.
 */
#include "vault/org/listing.hpp"

#include <algorithm>
#include <map>

#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"
#include "vault/org/open.hpp"
#include "vault/org/wrap.hpp"

namespace tv {
namespace {

// The code is compared first because number is taken as an HTTP status only for errors of code
// Http.
bool is_http(const AppError& e, std::initializer_list<int> statuses) {
  if (e.code != ErrorCode::Http) return false;
  return std::find(statuses.begin(), statuses.end(), static_cast<int>(e.number)) != statuses.end();
}

// Sign-in, session and connection failures end a whole listing.
bool ends_listing(const AppError& e) {
  // An error of code Http is not among these, so org_list logs it and goes on with the next
  // organization.
  return e.code == ErrorCode::NotSignedIn || e.code == ErrorCode::Unauthorized || e.code == ErrorCode::Network ||
         e.code == ErrorCode::ServiceUnavailable;
}

// Live items of a vault this account cannot open, counted from the feed without opening them.
asio::awaitable<Result<std::uint64_t>> count_live_items(ApiPtr api, std::string org_id16) {
  // Keyed by item id so that a later feed record replaces an earlier one: an item seen live on
  // page one and deleted on page two counts as 0, not 1.
  std::map<std::string, bool> deleted;
  std::int64_t cursor = 0;
  for (;;) {
    auto page = co_await sync_api_pull_page(api, org_id16, cursor, 500);
    if (!page) {
      if (is_http(page.error(), {403, 404})) co_return 0u;
      co_return std::move(page).error();
    }
    for (const auto& item : page->items) deleted[item.itemId] = item.deleted;
    // The cursor test ends the loop when a page promises more but does not advance; otherwise the
    // same page would be requested forever.
    if (!page->hasMore || page->nextSeq <= cursor) break;
    cursor = page->nextSeq;
  }
  std::uint64_t live = 0;
  for (const auto& [id, gone] : deleted) live += gone ? 0 : 1;
  co_return live;
}

}  // namespace

Json org_list_entry_to_json(const OrgListEntry& e) {
  Json j = Json::object();
  j["orgId"] = e.orgId;
  j["name"] = e.name;
  j["slug"] = e.slug;
  j["exists"] = e.exists;
  j["joined"] = e.joined;
  j["unlocked"] = e.unlocked;
  j["canEdit"] = e.canEdit;
  j["keyCount"] = e.keyCount;
  Json pending = Json::array();
  for (const auto& m : e.pendingMembers) {
    Json p = Json::object();
    p["userId"] = m.userId;
    p["name"] = m.name;
    p["fingerprint"] = m.fingerprint;
    p["status"] = member_status_text(m.status);
    p["oldFingerprint"] = m.oldFingerprint ? Json(*m.oldFingerprint) : Json(nullptr);
    pending.push_back(std::move(p));
  }
  j["pendingMembers"] = std::move(pending);
  j["keyChanged"] = e.keyChanged;
  // Null means the holders were not counted; 0 means they were counted and nobody holds a usable
  // wrap.
  j["keyHolders"] = e.keyHolders ? Json(*e.keyHolders) : Json(nullptr);
  return j;
}

asio::awaitable<Result<std::optional<OrgListEntry>>> org_list_entry_build(OrgEnginePtr engine, Organization org) {
  using Out = std::optional<OrgListEntry>;
  auto org_id = parse_org_id(org.id);
  if (!org_id) co_return Out{};
  ApiPtr api = engine->api();
  auto state = co_await sync_api_org_vault_state(api, *org_id);
  if (!state) {
    if (is_http(state.error(), {403, 404})) co_return Out{};
    co_return std::move(state).error();
  }
  OrgListEntry e;
  e.orgId = uuid_text(*org_id);
  e.name = org.name;
  e.slug = org.slug;
  e.exists = state->exists;
  e.joined = state->joined;
  e.canEdit = state->canEdit;
  // A vault that does not exist has nothing to open or count, so the entry keeps its defaults:
  // locked, no keys, keyHolders unset.
  if (!state->exists) co_return Out(std::move(e));

  OrgKeyOpen opened = org_key_open(*engine, *org_id, state->vault, state->myWrap);
  e.unlocked = opened.kind == OrgKeyOpenKind::Opened;
  e.keyChanged = opened.kind == OrgKeyOpenKind::KeyChanged;
  if (e.unlocked) {
    // Items without plaintext are left out, so keyCount can be lower than the number of items
    // pulled.
    TV_CO_TRY(OrgItems items, co_await org_items_pull(engine, *opened.keys));
    for (const auto& [id, item] : items.items) e.keyCount += item.plaintext ? 1 : 0;
  } else {
    TV_CO_TRY(e.keyCount, co_await count_live_items(api, *org_id));
  }

  if (state->canEdit) {
    auto members = co_await sync_api_org_members(api, *org_id);
    // A failed member request is tolerated unless it ends the listing: the entry goes out with
    // keyHolders unset and no pending members.
    if (!members) {
      if (ends_listing(members.error())) co_return std::move(members).error();
    } else {
      // A wrap its own account can no longer open (its sync vault was deleted, or set up again
      // with a new identity) holds nothing: with no other holder the key is lost.
      const bool mine_dead = opened.wrapUnopenable || (!e.unlocked && engine->account_has_no_vault());
      const auto me = engine->user();
      std::uint64_t holders = 0;
      for (const auto& m : *members) {
        if (!m.hasCurrentWrap) continue;
        // The ids match as text or as parsed bytes. The first uuid_bytes test keeps two unparsable
        // ids, both empty, from comparing equal. With three current wraps, one of them this
        // account's dead one, holders becomes 2.
        if (mine_dead && me && (m.userId == *me || (uuid_bytes(m.userId) && uuid_bytes(m.userId) == uuid_bytes(*me)))) {
          continue;
        }
        ++holders;
      }
      e.keyHolders = holders;
      // Pending members are worked out only when the vault is open, since granting them access
      // needs its key.
      std::optional<VaultKeys> keys = e.unlocked ? engine->account_keys() : std::nullopt;
      if (keys) {
        std::map<std::string, std::string> pinned;
        {
          // The member pins are copied out so the lock covers only the file read. Unlike a failed
          // member request, a failure here fails the whole entry.
          std::lock_guard lock(engine->pins_lock());
          TV_CO_TRY(auto folder, engine->user_dir(keys->owner));
          TV_CO_TRY(OrgPins pins, org_pins_read(folder));
          if (auto it = pins.orgs.find(e.orgId); it != pins.orgs.end()) pinned = it->second.members;
        }
        for (const auto& m : *members) {
          // Members who already hold the key are not pending, and a key that is not 32 bytes
          // cannot be granted access by org_vault_sync.
          if (m.hasCurrentWrap || m.identityPublicKey.size() != 32) continue;
          if (auto p = org_member_status(keys->owner, pinned, m.userId, m.name, m.identityPublicKey)) {
            e.pendingMembers.push_back(std::move(*p));
          }
        }
        std::vector<std::pair<std::string, PendingMember>> keyed;
        // std::move only casts, so the name is still intact when its lower-case copy is made; p is
        // moved from inside emplace_back.
        for (auto& p : e.pendingMembers) keyed.emplace_back(to_lower_unicode(p.name), std::move(p));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
          if (a.first != b.first) return a.first < b.first;
          // "Anna" and "anna" tie on the lowered name, so the user id decides and the order does
          // not depend on the server's.
          return a.second.userId < b.second.userId;
        });
        e.pendingMembers.clear();
        for (auto& [k, p] : keyed) e.pendingMembers.push_back(std::move(p));
      }
    }
  }
  co_return Out(std::move(e));
}

asio::awaitable<Result<OrgListEntry>> org_list_entry_for(OrgEnginePtr engine, std::string org_id16) {
  TV_CO_TRY(Organization org, co_await org_find(engine->api(), org_id16));
  TV_CO_TRY(std::optional<OrgListEntry> entry, co_await org_list_entry_build(engine, std::move(org)));
  if (!entry) co_return AppError::other("the organization vault is not available");
  co_return std::move(*entry);
}

asio::awaitable<Result<Json>> org_list(OrgEnginePtr engine) {
  engine->attach();
  if (!engine->user()) co_return AppError::text(ErrorCode::NotSignedIn);
  TV_CO_TRY(std::vector<Organization> orgs, co_await sync_api_organizations(engine->api()));
  Json out = Json::array();
  for (auto& org : orgs) {
    // Copied because org is moved into the builder below and the warning still needs the name.
    const std::string name = org.name;
    auto entry = co_await org_list_entry_build(engine, std::move(org));
    if (!entry) {
      if (ends_listing(entry.error())) co_return std::move(entry).error();
      engine->log_append(SyncLogLevel::Warn,
                         text_fill(tr("Организация {}: {}", "Organization {}: {}"), {name, error_display(entry.error())}));
      continue;
    }
    if (*entry) out.push_back(org_list_entry_to_json(**entry));
  }
  co_return out;
}

// Takes no pass lock itself: org_vault_create and org_vault_recreate both call it with that lock
// already held.
asio::awaitable<Status> org_vault_create_run(OrgEnginePtr engine, std::string org_id16, const VaultKeys& keys) {
  auto user16 = uuid_bytes(keys.owner);
  if (!user16) co_return AppError::other("the account id is not a UUID");
  auto vault16 = uuid_bytes(uuid_v4());
  Key32 org_key = random_key32();
  TV_CO_TRY(std::string wrap, org_key_wrap(org_id16, 1, *user16, keys.identityPublic.view(), org_key));
  TV_CO_CHECK(co_await sync_api_org_vault_create(engine->api(), org_id16, *vault16, std::move(wrap)));

  // The commitment needs the key, so it is computed before the wipe. Wrap, commitment and pin all
  // use key version 1.
  const std::string commitment = org_key_commitment(org_key, org_id16, *vault16, 1);
  org_key.wipe();
  Status pinned;
  {
    std::lock_guard lock(engine->pins_lock());
    // The lambda gathers the early returns of TV_TRY into one Status, so a pin failure does not
    // make the coroutine report a failed creation.
    pinned = [&]() -> Status {
      TV_TRY(auto folder, engine->user_dir(keys.owner));
      TV_TRY(OrgPins pins, org_pins_read(folder));
      // Only the key pin is replaced; member fingerprints already recorded for this organization
      // stay.
      pins.orgs[uuid_text(org_id16)].key = OrgKeyPin{uuid_text(*vault16), 1, commitment};
      return org_pins_write(folder, std::move(pins));
    }();
  }
  if (!pinned) {
    // The vault exists all the same: the next open pins its key on first use.
    engine->log_append(SyncLogLevel::Warn, text_fill(tr("Ключ нового хранилища организации не запомнен: {}",
                                                  "The key of the new organization vault was not remembered: {}"), {error_display(pinned.error())}));
  }
  co_return Status{};
}

asio::awaitable<Result<Json>> org_vault_create(OrgEnginePtr engine, std::string org_id) {
  TV_CO_TRY(std::string org16, parse_org_id(org_id));
  auto pass = co_await engine->pass_lock().lock();
  TV_CO_TRY(VaultKeys keys, org_account_keys(*engine));
  TV_CO_CHECK(co_await org_vault_create_run(engine, org16, keys));
  engine->log_append(SyncLogLevel::Info, tr("Хранилище организации создано", "Organization vault created"));
  TV_CO_TRY(OrgListEntry entry, co_await org_list_entry_for(engine, org16));
  co_return org_list_entry_to_json(entry);
}

}  // namespace tv
