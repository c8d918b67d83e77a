/*
 * Lists, adds, removes and installs the SSH keys an organization shares through its vault. The
 * commands open the vault, pull its items and find the key there; add and remove then write
 * against the revision just seen, so a change made meanwhile shows up as a conflict instead of
 * being overwritten. The three commands that change something hold the engine's pass lock from
 * before the vault is opened until they return. Add and remove end by pulling again, so their
 * answer shows what the service holds.
 */
#include "vault/org/keys.hpp"

#include <algorithm>
#include <system_error>

#include "api/devices.hpp"
#include "app/clock.hpp"
#include "app/files.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"
#include "ssh/keys/generate.hpp"
#include "sync/records/documents.hpp"
#include "sync/records/local_read.hpp"
#include "sync/records/local_write.hpp"

namespace tv {
namespace {

// A missing field or one of another type reads as empty, so an odd document still gets its line in
// the listing.
std::string text_of(const Json& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The error_code overload does not throw: a path that cannot be examined counts as no file.
bool names_regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}


// Writes an item of the organization vault at base + 1, re-registering once after `revoked`.
// None: the service holds another revision.
asio::awaitable<Result<bool>> push_item(OrgEnginePtr engine, const ItemKeys& keys, std::string_view name,
                                        std::int64_t base_revision, const Json& data) {
  ApiPtr api = engine->api();
  Plaintext p;
  p.kind = "org_ssh_key";
  p.name = std::string(name);
  p.updatedAt = now_ms();
  p.deviceId = api_device_id(*api);
  p.deviceName = device_name();
  p.data = data;
  auto bytes = plaintext_to_json(p);
  // Only the copy inside `p` is wiped, and before the error test so that a failed serialization
  // leaves none behind. The caller still owns and wipes `data`.
  json_wipe_strings(p.data);
  if (!bytes) co_return std::move(bytes).error();
  // The id is derived from the vault's keys, the kind and the name, so the same key name leads to
  // the same item in this vault.
  const std::string id16 = item_id_for(keys, "org_ssh_key", name);
  // A base of 0 seals for revision 1, a base of 3 for revision 4. The revision goes into the seal,
  // so it has to be settled before the upload.
  const auto revision = static_cast<std::uint64_t>(base_revision) + 1;
  std::string blob = item_seal(keys, id16, revision, std::string_view(bytes->data(), bytes->size()));
  const std::string org16 = *keys.scope.org_id;
  TV_CO_CHECK(co_await engine->ensure_device());
  const std::string id = uuid_text(id16);
  auto answer = co_await sync_api_put_item(api, org16, id, blob, base_revision, keys.keyVersion);
  // The service no longer accepts this device, so the registration mark is cleared; otherwise
  // ensure_device would return at once without a request. The same blob can be sent again because
  // base and revision have not changed. A second `revoked` is returned as an error.
  if (!answer && answer.error().code == ErrorCode::Revoked) {
    engine->forget_device();
    TV_CO_CHECK(co_await engine->ensure_device());
    answer = co_await sync_api_put_item(api, org16, id, blob, base_revision, keys.keyVersion);
  }
  if (!answer) co_return std::move(answer).error();
  // False reports a conflict, which the caller turns into an error naming the key.
  if (answer->conflict()) co_return false;
  // The blob was sealed for base + 1: any other stored revision could never be opened.
  if (answer->stored->revision != base_revision + 1) {
    co_return AppError::other("the server assigned an unexpected revision");
  }
  co_return true;
}

struct Start {
  std::string org16;
  AsyncMutex::Guard pass;
};

// The id is parsed before the lock is awaited, so a malformed one fails without queueing behind a
// running pass. The guard moves into Start, and the lock is held for as long as the caller keeps
// that value.
asio::awaitable<Result<Start>> locked_start(OrgEnginePtr engine, std::string_view org_id) {
  TV_CO_TRY(std::string org16, parse_org_id(org_id));
  AsyncMutex::Guard pass = co_await engine->pass_lock().lock();
  co_return Start{std::move(org16), std::move(pass)};
}

asio::awaitable<Result<Json>> fresh_listing(OrgEnginePtr engine, const OpenedOrgVault& vault) {
  TV_CO_TRY(OrgItems items, co_await org_items_pull(engine, vault.keys));
  co_return org_key_entries_to_json(org_keys_list(engine->folders().home, vault.organization.slug, items));
}

}  // namespace

// Makes a file-name prefix from the slug: "Acme, Inc." becomes "acme--inc-" and, with the outer
// dashes trimmed, "acme--inc". Inner dashes are not merged. Installing and listing both use it, so
// changing the rule would make installed keys show as not installed.
std::string org_key_file_prefix(std::string_view slug) {
  std::string lower(slug);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // At most 40 characters, counted as UTF-8 code points; each non-alphanumeric one becomes "-".
  std::string out;
  std::size_t chars = 0;
  // The limit applies before trimming, so the result can be shorter than 40.
  for (std::size_t i = 0; i < lower.size() && chars < 40; ++chars) {
    const auto cp = utf8_next(lower, i);
    const bool alnum = cp && ((*cp >= 'a' && *cp <= 'z') || (*cp >= '0' && *cp <= '9'));
    out.push_back(alnum ? static_cast<char>(*cp) : '-');
  }
  const auto first = out.find_first_not_of('-');
  // An empty slug, or one without a single ASCII letter or digit, would leave nothing; "org"
  // stands in for it.
  if (first == std::string::npos) return "org";
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::vector<OrgKeyEntry> org_keys_list(const std::filesystem::path& home, std::string_view slug,
                                       const OrgItems& items) {
  const std::string prefix = org_key_file_prefix(slug);
  const auto dir = home / ".ssh";
  std::vector<OrgKeyEntry> out;
  for (const auto& [id, item] : items.items) {
    // An item without readable plaintext has no name to show and is left out.
    if (!item.plaintext) continue;
    const Plaintext& p = *item.plaintext;
    OrgKeyEntry e;
    e.itemId = id;
    e.name = p.name;
    e.algorithm = text_of(p.data, "algorithm");
    e.fingerprint = text_of(p.data, "fingerprint");
    e.comment = text_of(p.data, "comment");
    e.addedBy = text_of(p.data, "addedBy");
    e.updatedAt = p.updatedAt;
    const auto file = dir / (prefix + "_" + p.name);
    // Only the presence of a file with the expected name is tested. Its content is not compared
    // with the item.
    if (names_regular_file(file)) e.installedAs = path_text(file);
    out.push_back(std::move(e));
  }
  std::vector<std::pair<std::string, OrgKeyEntry>> keyed;
  // The lowered name is computed once per entry, not in each comparison. std::move is only a cast
  // here, so the name is still intact when it is read.
  for (auto& e : out) keyed.emplace_back(to_lower_unicode(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [k, e] : keyed) out.push_back(std::move(e));
  return out;
}

Json org_key_entries_to_json(const std::vector<OrgKeyEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) {
    Json j = Json::object();
    j["itemId"] = e.itemId;
    j["name"] = e.name;
    j["algorithm"] = e.algorithm;
    j["fingerprint"] = e.fingerprint;
    j["comment"] = e.comment;
    j["addedBy"] = e.addedBy;
    j["updatedAt"] = e.updatedAt;
    // The field is present either way, with null for a key that is not installed.
    j["installedAs"] = e.installedAs ? Json(*e.installedAs) : Json(nullptr);
    out.push_back(std::move(j));
  }
  return out;
}

// Changes nothing, so it does not take the pass lock and can run beside a sync pass.
asio::awaitable<Result<Json>> org_keys(OrgEnginePtr engine, std::string org_id) {
  TV_CO_TRY(std::string org16, parse_org_id(org_id));
  TV_CO_TRY(OpenedOrgVault vault, co_await org_vault_open(engine, org16));
  co_return co_await fresh_listing(engine, vault);
}

asio::awaitable<Result<Json>> org_key_add(OrgEnginePtr engine, std::string org_id, std::string key_name) {
  TV_CO_TRY(std::string org16, parse_org_id(org_id));
  // The name is checked before it is used to look for a file, and before the lock is awaited. That
  // check between parsing and locking is why locked_start is not used here.
  if (!is_valid_key_name(key_name)) co_return AppError::invalid_name(key_name);
  AsyncMutex::Guard pass = co_await engine->pass_lock().lock();
  TV_CO_TRY(VaultKeys account, org_account_keys(*engine));
  const std::string added_by = account.owner;
  // Only the owner's id is needed, so this copy of the keys is wiped before the requests and the
  // file read instead of at the end of the coroutine.
  account.vault_keys_zeroize();
  TV_CO_TRY(OpenedOrgVault vault, co_await org_vault_open(engine, org16));
  const SyncFolders folders = engine->folders();
  // Captures by reference are sound because the coroutine, whose frame holds the variables, waits
  // for run_blocking to finish.
  auto read = [&] { return sync_local_read(folders, SyncItemKind::SshKey, key_name); };
  TV_CO_TRY(std::optional<LocalItem> local, co_await run_blocking(read));
  if (!local) co_return AppError::invalid_name("no private key named " + key_name + " in ~/.ssh");
  Json* doc = &local->data;
  (*doc)["addedBy"] = added_by;
  Json sorted = json_sorted(*doc);
  // The unsorted document still holds the private key text, so its strings are wiped before the
  // sorted copy replaces it.
  json_wipe_strings(*doc);
  *doc = std::move(sorted);
  // The private key text is wiped on every way out.
  struct Wipe {
    Json& j;
    ~Wipe() { json_wipe_strings(j); }
  } wipe{*doc};
  std::int64_t base = 0;
  {
    TV_CO_TRY(OrgItems items, co_await org_items_pull(engine, vault.keys));
    const std::string id = uuid_text(item_id_for(vault.keys, "org_ssh_key", key_name));
    if (auto it = items.items.find(id); it != items.items.end()) {
      // A readable item of this name is never replaced. An entry without plaintext may be written
      // over, using its revision as the base; with no entry at all the base stays 0.
      if (it->second.plaintext) co_return AppError::already_exists(key_name);
      base = it->second.revision;
    }
  }
  auto pushed = co_await push_item(engine, vault.keys, key_name, base, *doc);
  if (!pushed) co_return std::move(pushed).error();
  if (!*pushed) co_return AppError::text(ErrorCode::SyncConflict, key_name);
  engine->log_append(SyncLogLevel::Info, text_fill(tr("{}: добавлен в ключи организации", "{}: added to the organization keys"), {key_name}));
  co_return co_await fresh_listing(engine, vault);
}

asio::awaitable<Result<Json>> org_key_remove(OrgEnginePtr engine, std::string org_id, std::string item_id) {
  TV_CO_TRY(Start s, co_await locked_start(engine, org_id));
  TV_CO_TRY(OpenedOrgVault vault, co_await org_vault_open(engine, s.org16));
  // The name and revision are copied out so that the pulled items, with the decrypted keys in
  // them, go out of scope before the delete request.
  std::string name;
  std::int64_t base = 0;
  {
    TV_CO_TRY(OrgItems items, co_await org_items_pull(engine, vault.keys));
    auto it = items.items.find(item_id);
    if (it == items.items.end() || !it->second.plaintext) co_return AppError::other("no such organization key");
    name = it->second.plaintext->name;
    base = it->second.revision;
  }
  ApiPtr api = engine->api();
  TV_CO_CHECK(co_await engine->ensure_device());
  // The delete names the revision seen in the pull, so an item changed since then gives a
  // conflict. The retry after `revoked` follows push_item.
  auto answer = co_await sync_api_delete_item(api, s.org16, item_id, base);
  if (!answer && answer.error().code == ErrorCode::Revoked) {
    engine->forget_device();
    TV_CO_CHECK(co_await engine->ensure_device());
    answer = co_await sync_api_delete_item(api, s.org16, item_id, base);
  }
  if (!answer) co_return std::move(answer).error();
  if (answer->conflict()) co_return AppError::text(ErrorCode::SyncConflict, name);
  engine->log_append(SyncLogLevel::Info, text_fill(tr("{}: удалён из ключей организации", "{}: removed from the organization keys"), {name}));
  co_return co_await fresh_listing(engine, vault);
}

asio::awaitable<Result<Json>> org_key_install(OrgEnginePtr engine, std::string org_id, std::string item_id) {
  TV_CO_TRY(Start s, co_await locked_start(engine, org_id));
  TV_CO_TRY(OpenedOrgVault vault, co_await org_vault_open(engine, s.org16));
  TV_CO_TRY(OrgItems items, co_await org_items_pull(engine, vault.keys));
  auto it = items.items.find(item_id);
  if (it == items.items.end() || !it->second.plaintext) co_return AppError::other("no such organization key");
  // `p` points into `items`, which therefore has to stay alive until the file is written and
  // logged.
  const Plaintext& p = *it->second.plaintext;
  const std::string file = org_key_file_prefix(vault.organization.slug) + "_" + p.name;
  // The item's name comes from the vault, not from this command's caller, so the combined file
  // name must pass the key-name check before it becomes a path in the SSH folder.
  if (!is_valid_key_name(file)) co_return AppError::invalid_name(file);
  const auto dir = engine->folders().ssh_dir();
  // own_writes is passed along so that the change events of the new files do not start a sync
  // pass.
  auto job = [&] { return ssh_key_pair_write(dir, file, p.data, engine->own_writes()); };
  TV_CO_TRY(std::filesystem::path written, co_await run_blocking(job));
  engine->log_append(SyncLogLevel::Info, text_fill(tr("{}: установлен как {}", "{}: installed as {}"), {p.name, file}));
  Json out = Json::object();
  out["path"] = path_text(written);
  co_return out;
}

}  // namespace tv
