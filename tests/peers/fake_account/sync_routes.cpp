// The sync vault of each user: the vault header with its revision, the items with their
// revisions and the change feed in sequence order, and the device list with revocation. Faults
// beyond the generic ones live in FakeSync (skipped revisions, a stuck cursor, quotas, page
// sizes).
#include <algorithm>
#include <cstdlib>

#include "peers/fake_account/fake_account.hpp"
#include "peers/fake_account/org_routes.hpp"

namespace tvpeers {
namespace {

// Serves each user's personal sync vault: its header, its items with their change feed, and the
// list of devices. Every handler first calls admit, which checks session and device under the lock
// and releases it, and then takes the lock again for its own work. A null header is what marks an
// account without a vault. The header and the items each use a compare-and-increment revision,
// while a per-user sequence counter orders the feed. Deleting the vault also reaches into the
// organization side, because the member's identity key goes with it.
constexpr const char* kUuid = "([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})";

FakeJson item_json(const FakeItem& it) {
  return FakeJson{{"itemId", it.id},
                  {"revision", it.revision},
                  {"seq", it.seq},
                  {"ciphertext", it.deleted ? FakeJson(nullptr) : FakeJson(it.ciphertext)},
                  {"keyVersion", it.key_version},
                  {"deleted", it.deleted},
                  {"updatedAt", FakeAccount::rfc3339(it.updated_ms)},
                  {"deviceId", it.device_id}};
}

void send_json(httplib::Response& res, int status, const FakeJson& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json");
}

// The session and device of a sync request; false (answer written) when refused.
bool admit(FakeAccount& f, const httplib::Request& req, httplib::Response& res, FakeSession& out) {
  // Handlers must call this before they take the lock, since it locks for itself further down.
  auto s = f.authorize(req, res);
  if (!s) return false;
  const std::string device = req.get_header_value("X-OVD-Device-ID");
  std::lock_guard lock(f.mu());
  // A device id that never registered is refused as a revoked one is: the client's way back is
  // to register.
  auto& list = f.user_devices[s->user_id];
  const auto it = std::find_if(list.begin(), list.end(), [&](const FakeDevice& d) { return d.id == device; });
  if (it == list.end() || it->revoked) {
    FakeAccount::error(res, 403, "DEVICE_REVOKED", "this device is not registered or was revoked");
    return false;
  }
  // What the device list answers as lastSeenAt.
  it->last_seen_ms = FakeAccount::now_ms();
  out = *s;
  // The session handed out carries the device id from the request header; write_item stamps items
  // with it and the device list uses it to mark the current device.
  out.device_id = device;
  return true;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parse_i64(const std::string& text, std::int64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return end && *end == '\0';
}

// Takes the lock itself, so callers must not hold it. For a delete the body is JSON null and must
// not be read, which is why each use of it depends on the deleting flag.
void write_item(FakeAccount& f, const FakeSession& s, const std::string& raw_id, bool deleting, const FakeJson& body,
                std::int64_t base, httplib::Response& res) {
  const std::string id = lower(raw_id);
  std::lock_guard lock(f.mu());
  auto& v = f.sync[s.user_id];
  if (v.header.is_null()) {
    FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "this account has no sync vault");
    return;
  }
  auto it = v.items.find(id);
  // An unknown item counts as revision 0. A deleted one keeps its entry and revision, so writing
  // it again needs the revision of its deletion as base.
  const std::int64_t current = it == v.items.end() ? 0 : it->second.revision;
  if (base != current) {
    FakeAccount::error(res, 409, "REVISION_CONFLICT", "the item has a newer revision");
    return;
  }
  if (deleting && (it == v.items.end() || it->second.deleted)) {
    FakeAccount::error(res, 404, "ITEM_NOT_FOUND", "no such item");
    return;
  }
  // The quota applies only when the number of live items would grow, that is for a new item or one
  // brought back after deletion. With a quota of 3 and three live items, overwriting one of them
  // still works. Zero means no quota.
  if (!deleting && v.item_quota > 0 && (it == v.items.end() || it->second.deleted)) {
    const auto live = std::count_if(v.items.begin(), v.items.end(), [](const auto& e) { return !e.second.deleted; });
    if (static_cast<std::size_t>(live) >= v.item_quota) {
      FakeAccount::error(res, 403, "VAULT_QUOTA_EXCEEDED", "the vault holds as many items as it may");
      return;
    }
  }
  // The length is that of the ciphertext string as sent, not of anything decoded from it. A string
  // of exactly the limit passes, and zero means no limit.
  if (!deleting && v.item_max_bytes > 0 && body["ciphertext"].get_ref<const std::string&>().size() > v.item_max_bytes) {
    FakeAccount::error(res, 413, "ITEM_TOO_LARGE", "the item is larger than the service stores");
    return;
  }
  FakeItem item;
  item.id = id;
  item.revision = base + 1;
  FakeJson answer_item;
  item.seq = ++v.seq;
  item.deleted = deleting;
  // A delete has no body to take these from, so the stored record keeps the defaults of FakeItem
  // for both.
  if (!deleting) {
    item.ciphertext = body["ciphertext"].get<std::string>();
    item.key_version = body["keyVersion"].get<std::uint32_t>();
  }
  item.device_id = s.device_id;
  item.updated_ms = FakeAccount::now_ms();
  v.items[id] = item;
  // This is the time the device list gives as lastSyncAt.
  v.last_sync[s.device_id] = item.updated_ms;
  answer_item = item_json(item);
  // Done after storing, so only the answer is off: base 3 stores revision 4 and reports 5, and the
  // feed still shows 4.
  if (v.skip_revision > 0) {
    --v.skip_revision;
    answer_item["revision"] = base + 2;
  }
  send_json(res, 200, FakeJson{{"item", answer_item}});
}

}  // namespace

void register_sync_routes(FakeAccount& f) {
  f.route("GET", "/api/desktop/sync/vault", [&f](const httplib::Request& req, httplib::Response& res) {
    FakeSession s;
    if (!admit(f, req, res, s)) return;
    std::lock_guard lock(f.mu());
    const auto& v = f.sync[s.user_id];
    if (v.header.is_null()) {
      FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "this account has no sync vault");
      return;
    }
    send_json(res, 200, FakeJson{{"vault", v.header}});
  });

  f.route("PUT", "/api/desktop/sync/vault", [&f](const httplib::Request& req, httplib::Response& res) {
    FakeSession s;
    if (!admit(f, req, res, s)) return;
    // With exceptions turned off, malformed JSON yields a discarded value that is not an object,
    // so it gets the same 400 as a missing field.
    FakeJson body = FakeJson::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["vaultId"].is_string() || !body["expectedHeaderRevision"].is_number_integer() ||
        !body["keyVersion"].is_number_unsigned() || !body["kdfParams"].is_object()) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "not a vault header");
      return;
    }
    std::lock_guard lock(f.mu());
    auto& v = f.sync[s.user_id];
    const std::int64_t expected = body["expectedHeaderRevision"].get<std::int64_t>();
    // Creating a vault takes expectedHeaderRevision 0 and stores 1; the next change must expect 1
    // and stores 2. Of two clients that both expect 1, the second gets the conflict.
    const std::int64_t current = v.header.is_null() ? 0 : v.header["headerRevision"].get<std::int64_t>();
    if (expected != current) {
      FakeAccount::error(res, 409, "VAULT_CONFLICT", "the vault header changed");
      return;
    }
    FakeJson h = FakeJson::object();
    h["vaultId"] = body["vaultId"];
    h["keyVersion"] = body["keyVersion"];
    h["headerRevision"] = current + 1;
    // The stored header is replaced as a whole: a field left out of the request becomes null and
    // does not keep its former value.
    for (const char* k : {"kdfParams", "kdfSalt", "wrappedVaultKey", "wrappedVaultKeyRecovery", "recoverySalt",
                          "identityPublicKey", "wrappedIdentitySecret"}) {
      h[k] = body.contains(k) ? body[k] : FakeJson(nullptr);
    }
    // The creation time is carried over from the old header, so it has to be read before that
    // header is replaced.
    h["createdAt"] = v.header.is_null() ? FakeJson(FakeAccount::rfc3339(FakeAccount::now_ms())) : v.header["createdAt"];
    v.header = h;
    send_json(res, 200, FakeJson{{"vault", h}});
  });

  f.route("DELETE", "/api/desktop/sync/vault", [&f](const httplib::Request& req, httplib::Response& res) {
    FakeSession s;
    if (!admit(f, req, res, s)) return;
    std::lock_guard lock(f.mu());
    auto& v = f.sync[s.user_id];
    if (v.header.is_null()) {
      FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "this account has no sync vault");
      return;
    }
    // The items go with the vault, and so does the identity key; the feed counter runs on.
    v.header = nullptr;
    v.items.clear();
    // An identity set by a test lives outside the header, so clearing the header alone would leave
    // the member with a key. With both gone, organization wraps recorded for that key no longer
    // count as held.
    fake_member_identity_gone(f, s.user_id);
    res.status = 204;
  });

  f.route("GET", "/api/desktop/sync/items", [&f](const httplib::Request& req, httplib::Response& res) {
    FakeSession s;
    if (!admit(f, req, res, s)) return;
    std::int64_t since = 0, limit = 0;
    if (!parse_i64(req.get_param_value("since"), since) || !parse_i64(req.get_param_value("limit"), limit) ||
        limit <= 0) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "since and limit are required");
      return;
    }
    std::lock_guard lock(f.mu());
    auto& v = f.sync[s.user_id];
    if (v.header.is_null()) {
      FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "this account has no sync vault");
      return;
    }
    std::vector<const FakeItem*> changed;
    for (const auto& [id, it] : v.items) {
      if (it.seq > since) changed.push_back(&it);
    }
    // Sequence order is needed because nextSeq is the last number sent; cutting a page in id order
    // could leave lower numbers behind the cursor.
    std::sort(changed.begin(), changed.end(), [](const FakeItem* a, const FakeItem* b) { return a->seq < b->seq; });
    std::size_t n = static_cast<std::size_t>(limit);
    if (v.page_size > 0) n = std::min(n, v.page_size);
    FakeJson items = FakeJson::array();
    std::int64_t next = v.seq;
    for (std::size_t i = 0; i < changed.size() && i < n; ++i) {
      items.push_back(item_json(*changed[i]));
      next = changed[i]->seq;
    }
    bool more = changed.size() > n;
    // Nothing is left after this page, so the cursor goes to the counter itself. Since the counter
    // outlives a deleted vault, an empty new vault may answer with, say, 12.
    if (!more) next = v.seq;
    // The page is sent as usual but the cursor stays at since with hasMore set, so following it
    // brings the same items again.
    if (v.stuck_cursor > 0) {
      --v.stuck_cursor;
      more = true;
      next = since;
    }
    send_json(res, 200, FakeJson{{"items", items}, {"nextSeq", next}, {"hasMore", more}});
  });

  f.route("PUT", std::string("/api/desktop/sync/items/") + kUuid, [&f](const httplib::Request& req, httplib::Response& res) {
    FakeSession s;
    if (!admit(f, req, res, s)) return;
    FakeJson body = FakeJson::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["baseRevision"].is_number_integer() || !body["ciphertext"].is_string() ||
        !body["keyVersion"].is_number_unsigned()) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "baseRevision, ciphertext and keyVersion are required");
      return;
    }
    write_item(f, s, req.matches[1], false, body, body["baseRevision"].get<std::int64_t>(), res);
  });

  f.route("DELETE", std::string("/api/desktop/sync/items/") + kUuid, [&f](const httplib::Request& req, httplib::Response& res) {
    FakeSession s;
    if (!admit(f, req, res, s)) return;
    std::int64_t base = 0;
    if (!parse_i64(req.get_param_value("baseRevision"), base)) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "baseRevision is required");
      return;
    }
    // The null pointer becomes a JSON null body, which write_item does not read when deleting.
    write_item(f, s, req.matches[1], true, nullptr, base, res);
  });

  f.route("GET", "/api/desktop/devices", [&f](const httplib::Request& req, httplib::Response& res) {
    FakeSession s;
    if (!admit(f, req, res, s)) return;
    std::lock_guard lock(f.mu());
    FakeJson list = FakeJson::array();
    const auto& v = f.sync[s.user_id];
    // Revoked devices stay in the list and are told apart by revokedAt. A last-seen time of 0 and
    // a missing sync entry are both sent as null.
    for (const auto& d : f.user_devices[s.user_id]) {
      auto synced = v.last_sync.find(d.id);
      list.push_back(FakeJson{{"deviceId", d.id},
                              {"name", d.name},
                              {"platform", d.platform},
                              {"appVersion", d.app_version},
                              {"lastSeenAt", d.last_seen_ms ? FakeJson(FakeAccount::rfc3339(d.last_seen_ms)) : FakeJson(nullptr)},
                              {"lastSyncAt", synced == v.last_sync.end() ? FakeJson(nullptr)
                                                                         : FakeJson(FakeAccount::rfc3339(synced->second))},
                              {"revokedAt", d.revoked ? FakeJson(FakeAccount::rfc3339(d.revoked_ms)) : FakeJson(nullptr)},
                              {"current", d.id == s.device_id}});
    }
    send_json(res, 200, FakeJson{{"devices", list}});
  });

  f.route("DELETE", std::string("/api/desktop/devices/") + kUuid, [&f](const httplib::Request& req, httplib::Response& res) {
    FakeSession s;
    if (!admit(f, req, res, s)) return;
    const std::string id = lower(req.matches[1]);
    std::lock_guard lock(f.mu());
    for (auto& d : f.user_devices[s.user_id]) {
      if (d.id == id) {
        // Revoking a device again also answers 204 but keeps the time of the first revocation.
        if (!d.revoked) d.revoked_ms = FakeAccount::now_ms();
        // From here on admit refuses the device with 403. A device may revoke itself: this request
        // still succeeds and its next one is refused.
        d.revoked = true;
        res.status = 204;
        return;
      }
    }
    FakeAccount::error(res, 404, "DEVICE_NOT_FOUND", "no such device");
  });
}

}  // namespace tvpeers
