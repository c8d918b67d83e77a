// Organizations and their desktop vaults: what a member, an editor and a stranger may see and do.
#include "peers/fake_account/org_routes.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tvpeers {
namespace {

// Serves organizations and their shared desktop vaults over HTTP, with the state kept in the
// FakeOrgs store that hangs off the FakeAccount. Apart from the plain list of organizations, a
// request passes through for_member, which checks the session, takes the fake's lock, finds the
// organization and the caller's membership, and runs the handler with the lock still held. Item
// writes go on to write_item, which compares revisions and stamps each accepted write with the
// organization's next sequence number; the items feed pages by that number. Tests reach the same
// state through the fake_org functions, which lock for themselves, while the identity and
// key-holder helpers expect the lock to be held already.
constexpr const char* kUuid = "([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})";

// Accepts the text only when strtoll consumes all of it: "12x" leaves end at the x and is refused.
// Empty text needs its own test, because strtoll would give 0 with end already at the terminator.
// errno is cleared first since strtoll sets it only on failure, so a stale value would refuse a
// good number; 9223372036854775808 sets it and is refused. Negative numbers pass, so callers check
// the range.
bool parse_i64(const std::string& text, std::int64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text.c_str(), &end, 10);
  return end && *end == '\0' && errno == 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Creates the store on first use, so an account without organizations needs no setup. That
// creation is not guarded here: the caller must hold the fake's lock.
FakeOrgs& orgs_of(FakeAccount& f) {
  if (!f.orgs) f.orgs = std::make_shared<FakeOrgs>();
  return *f.orgs;
}

// Ids match without regard to case. The pointer leads into the orgs vector, which fake_org_add may
// reallocate, so it must not be kept after the lock is released.
FakeOrg* find_org(FakeAccount& f, const std::string& id) {
  for (auto& o : orgs_of(f).orgs) {
    if (lower(o.id) == lower(id)) return &o;
  }
  return nullptr;
}

// Null means a stranger. The pointer leads into the organization's member vector and holds only
// while that vector is not resized.
const FakeOrgMember* member_of(const FakeOrg& o, const std::string& user) {
  for (const auto& m : o.members) {
    if (m.user_id == user) return &m;
  }
  return nullptr;
}

// Vault writes come from a registered device, as on the personal vault: one that never
// registered is refused as a revoked one is, and the client's way back is to register.
bool device_unusable(FakeAccount& f, const std::string& user, const httplib::Request& req) {
  const std::string device = req.get_header_value("X-OVD-Device-ID");
  // Indexing adds an empty list for a user without devices; the loop then finds nothing and the
  // device counts as unusable.
  for (const auto& d : f.user_devices[user]) {
    if (d.id == device) return d.revoked;
  }
  return true;
}

void json_answer(httplib::Response& res, int status, const FakeJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// An empty result means the 400 answer is already written, so the caller only has to return.
std::optional<FakeJson> json_body(const httplib::Request& req, httplib::Response& res) {
  try {
    return FakeJson::parse(req.body);
  } catch (...) {
    FakeAccount::error(res, 400, "BAD_REQUEST", "the body is not JSON");
    return std::nullopt;
  }
}

// A wrap on the wire: 104 bytes in padded base64, 140 characters ending in one "=".
bool is_wrap(const FakeJson& v) {
  if (!v.is_string()) return false;
  const auto& t = v.get_ref<const std::string&>();
  if (t.size() != 140 || t.back() != '=') return false;
  // The last character is left out of the check because it is the one allowed "=". A text ending
  // in "==" is also 140 characters long but stands for 103 bytes; its first "=" falls inside the
  // checked range and is refused.
  return std::all_of(t.begin(), t.end() - 1, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; });
}

// A deleted item is sent with a null ciphertext, so a client can tell a deletion from an item
// whose ciphertext is an empty string.
FakeJson wire_item(const std::string& id, const FakeOrgItem& it) {
  return FakeJson{{"itemId", id},
                  {"revision", it.revision},
                  {"seq", it.seq},
                  {"ciphertext", it.deleted ? FakeJson(nullptr) : FakeJson(it.ciphertext)},
                  {"keyVersion", it.key_version},
                  {"deleted", it.deleted},
                  {"updatedAt", FakeAccount::rfc3339(it.updated_ms)},
                  {"deviceId", it.device_id}};
}

// Runs `h` for a member of the organization in the path; strangers get 404 as if it did not exist.
using OrgHandler = std::function<void(const httplib::Request&, httplib::Response&, const FakeSession&, FakeOrg&,
                                      const FakeOrgMember&)>;
FakeAccount::Handler for_member(FakeAccount& f, OrgHandler h) {
  // The handler is copied into the lambda because it runs long after for_member has returned. The
  // account is held by reference and must outlive its routes.
  return [&f, h](const httplib::Request& req, httplib::Response& res) {
    auto s = f.authorize(req, res);
    if (!s) return;
    std::lock_guard lock(f.mu());
    FakeOrg* o = find_org(f, req.matches[1]);
    // An unknown organization and one the user does not belong to both end as a null member, which
    // gives the two cases the same 404.
    const FakeOrgMember* m = o ? member_of(*o, s->user_id) : nullptr;
    if (!m) {
      FakeAccount::error(res, 404, "NOT_FOUND", "no such organization");
      return;
    }
    // The lock is held for the whole call, which keeps the references to the organization and the
    // member valid. A handler must therefore use helpers that expect the lock, such as
    // fake_member_identity, and not those that take it, such as fake_org.
    h(req, res, *s, *o, *m);
  };
}

// Shared by PUT and DELETE of an item, and called with the lock held by for_member. The checks run
// from vault to device to request to revision, and nothing is changed until all have passed, so a
// refused write uses up no sequence number.
void write_item(const httplib::Request& req, httplib::Response& res, FakeAccount& f, const FakeSession& s, FakeOrg& o,
                bool remove) {
  if (!o.vault) {
    FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "the organization has no vault");
    return;
  }
  if (device_unusable(f, s.user_id, req)) {
    FakeAccount::error(res, 403, "DEVICE_REVOKED", "this device is not registered or was revoked");
    return;
  }
  const std::string id = lower(req.matches[2]);
  std::int64_t base = 0;
  FakeOrgItem next;
  if (remove) {
    if (!parse_i64(req.get_param_value("baseRevision"), base)) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "baseRevision is required");
      return;
    }
    next.deleted = true;
  } else {
    auto body = json_body(req, res);
    if (!body) return;
    // The object test comes first because looking up a key by name in any other JSON type throws.
    // A missing field reads as null in this mutable object and so fails its type test.
    if (!body->is_object() || !(*body)["baseRevision"].is_number_integer() || !(*body)["ciphertext"].is_string() ||
        !(*body)["keyVersion"].is_number_unsigned()) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "baseRevision, ciphertext and keyVersion are required");
      return;
    }
    base = (*body)["baseRevision"];
    next.ciphertext = (*body)["ciphertext"];
    next.key_version = (*body)["keyVersion"];
  }
  auto it = o.items.find(id);
  // An item that was never stored counts as revision 0, so creating one takes baseRevision 0.
  // Deleted items stay in the map with their revision: create (base 0) stores 1, delete (base 1)
  // stores 2, and bringing the item back needs base 2 and stores 3.
  const std::int64_t current = it == o.items.end() ? 0 : it->second.revision;
  if (base != current) {
    FakeAccount::error(res, 409, "REVISION_CONFLICT", "the item has another revision");
    return;
  }
  // Reached only with a matching base: baseRevision 0 for an unknown item, or the current revision
  // of one already deleted. It also ensures that the iterator read for the key version further
  // down points at an item.
  if (remove && (it == o.items.end() || it->second.deleted)) {
    FakeAccount::error(res, 404, "ITEM_NOT_FOUND", "no such item");
    return;
  }
  next.revision = current + 1;
  // The counter is shared by all items of the organization. A rewritten item gets a new number and
  // moves to the end of the feed, so a client that has passed its old place sees it again.
  next.seq = ++o.seq;
  next.device_id = req.get_header_value("X-OVD-Device-ID");
  next.updated_ms = FakeAccount::now_ms();
  // A delete request names no key version, so the deletion record takes over that of the item it
  // replaces. This has to be read before the map entry is overwritten.
  if (remove) next.key_version = it->second.key_version;
  o.items[id] = next;
  FakeJson answer = wire_item(id, next);
  // Only the answer is altered, after the item is stored: with base 3 the map holds revision 4
  // while the client is told 5. The feed goes on showing 4, and a next write with base 5 gets a
  // conflict.
  if (o.skip_revision > 0) {
    --o.skip_revision;
    answer["revision"] = base + 2;
  }
  json_answer(res, 200, FakeJson{{"item", answer}});
}

}  // namespace

// A key set through fake_org_set_identity wins over the one in the user's personal vault header,
// even when it is empty. A null or empty key in the header counts as none.
std::optional<std::string> fake_member_identity(FakeAccount& f, const std::string& user_id) {
  if (auto id = orgs_of(f).identities.find(user_id); id != orgs_of(f).identities.end()) return id->second;
  if (auto v = f.sync.find(user_id); v != f.sync.end() && v->second.header.is_object()) {
    const FakeJson& key = v->second.header["identityPublicKey"];
    if (key.is_string() && !key.get_ref<const std::string&>().empty()) return key.get<std::string>();
  }
  return std::nullopt;
}

// Drops only the key set by hand. The key in the personal vault header is still found by
// fake_member_identity until the caller clears that header as well.
void fake_member_identity_gone(FakeAccount& f, const std::string& user_id) { orgs_of(f).identities.erase(user_id); }

// The wrap must match both the vault's key version and the identity the member has now. A wrap
// stored while the member had no identity records an empty string, so it stops counting once the
// member gets a key. A wrap with no recorded identity is judged by version alone.
bool fake_holds_current_key(FakeAccount& f, const FakeOrgVault& v, const std::string& user_id) {
  auto w = v.wraps.find(user_id);
  if (w == v.wraps.end() || w->second.key_version != v.key_version) return false;
  return !w->second.identity || *w->second.identity == fake_member_identity(f, user_id).value_or("");
}

void fake_org_add(FakeAccount& f, FakeOrg org) {
  std::lock_guard lock(f.mu());
  orgs_of(f).orgs.push_back(std::move(org));
}

void fake_org_set_identity(FakeAccount& f, const std::string& user_id, const std::string& public_b64) {
  std::lock_guard lock(f.mu());
  orgs_of(f).identities[user_id] = public_b64;
}

// Returns a copy, so a test can look at it without the lock. Changes to the copy do not reach the
// service; fake_org_update is the way to make them.
std::optional<FakeOrg> fake_org(FakeAccount& f, const std::string& org_id) {
  std::lock_guard lock(f.mu());
  if (FakeOrg* o = find_org(f, org_id)) return *o;
  return std::nullopt;
}

// The callback runs with the lock held, so it should work on the organization it is given and not
// call functions that take the lock. For an unknown id it is not called at all, and nothing
// reports that.
void fake_org_update(FakeAccount& f, const std::string& org_id, const std::function<void(FakeOrg&)>& change) {
  std::lock_guard lock(f.mu());
  if (FakeOrg* o = find_org(f, org_id)) change(*o);
}

void register_org_routes(FakeAccount& f) {
  // There is no organization in this path, so for_member does not fit and the handler authorizes
  // and locks by itself. A user without organizations gets an empty list, not a 404.
  f.route("GET", "/api/organizations", [&f](const httplib::Request& req, httplib::Response& res) {
    auto s = f.authorize(req, res);
    if (!s) return;
    std::lock_guard lock(f.mu());
    FakeJson list = FakeJson::array();
    for (const auto& o : orgs_of(f).orgs) {
      if (member_of(o, s->user_id)) list.push_back(FakeJson{{"id", o.id}, {"name", o.name}, {"slug", o.slug}});
    }
    json_answer(res, 200, FakeJson{{"organizations", list}});
  });

  // The first capture is the organization id that for_member reads. Patterns built on this one
  // that add a capture, as the item routes do, find theirs at index 2.
  const std::string vault = R"(/api/organizations/([^/]+)/desktop-vault)";

  f.route("GET", vault, for_member(f, [](const httplib::Request&, httplib::Response& res, const FakeSession& s,
                                         FakeOrg& o, const FakeOrgMember& m) {
            FakeJson body{{"exists", o.vault.has_value()}, {"canEdit", m.editor}, {"joined", m.joined},
                          {"vault", nullptr}, {"myWrap", nullptr}};
            if (o.vault) {
              body["vault"] = FakeJson{{"vaultId", o.vault->vault_id}, {"keyVersion", o.vault->key_version}};
              // The wrap is sent with its own key version, which may be older than the vault's; a
              // client has to compare the two before it relies on the wrap.
              if (auto w = o.vault->wraps.find(s.user_id); w != o.vault->wraps.end()) {
                body["myWrap"] = FakeJson{{"keyVersion", w->second.key_version}, {"wrappedKey", w->second.wrapped_key}};
              }
            }
            json_answer(res, 200, body);
          }));

  f.route("POST", vault, for_member(f, [&f](const httplib::Request& req, httplib::Response& res, const FakeSession& s,
                                            FakeOrg& o, const FakeOrgMember& m) {
            if (!m.editor) return FakeAccount::error(res, 403, "FORBIDDEN", "only editors create the vault");
            if (o.vault) return FakeAccount::error(res, 409, "ORG_VAULT_EXISTS", "the vault exists");
            auto body = json_body(req, res);
            if (!body) return;
            if (!body->is_object() || !(*body)["vaultId"].is_string() || (*body)["keyVersion"] != 1 ||
                !is_wrap((*body)["wrappedKey"])) {
              return FakeAccount::error(res, 400, "BAD_REQUEST", "vaultId, keyVersion 1 and wrappedKey are required");
            }
            FakeOrgVault v;
            v.vault_id = (*body)["vaultId"];
            v.key_version = 1;
            // The creator becomes the first key holder. An unknown identity is recorded as an
            // empty string and not left unset, because unset would match any identity the member
            // gets later.
            v.wraps[s.user_id] = {1, (*body)["wrappedKey"], fake_member_identity(f, s.user_id).value_or("")};
            o.vault = std::move(v);
            // The sequence counter is not reset: if the former vault ended at 7, the first item of
            // the new one gets 8, and a cursor kept from before still sees it.
            o.items.clear();
            json_answer(res, 201, FakeJson::object());
          }));

  f.route("DELETE", vault, for_member(f, [&f](const httplib::Request&, httplib::Response& res, const FakeSession&,
                                              FakeOrg& o, const FakeOrgMember& m) {
            if (!m.editor) return FakeAccount::error(res, 403, "FORBIDDEN", "only editors delete the vault");
            if (!o.vault) return FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "the organization has no vault");
            // Wraps made for an identity their member no longer has go with the vault.
            for (const auto& [user, w] : o.vault->wraps) {
              // The caller's own wrap counts too. An editor who has just created the vault and
              // still has the same identity gets this 409.
              if (fake_holds_current_key(f, *o.vault, user)) {
                return FakeAccount::error(res, 409, "ORG_KEY_HELD", "a member still holds the current key");
              }
            }
            o.vault.reset();
            o.items.clear();
            res.status = 204;
          }));

  f.route("GET", vault + "/members", for_member(f, [&f](const httplib::Request&, httplib::Response& res,
                                                        const FakeSession&, FakeOrg& o, const FakeOrgMember& m) {
            if (!m.editor) return FakeAccount::error(res, 403, "FORBIDDEN", "only editors see the members");
            FakeJson list = FakeJson::array();
            for (const auto& x : o.members) {
              const auto key = fake_member_identity(f, x.user_id);
              const FakeJson identity = key ? FakeJson(*key) : FakeJson(nullptr);
              const bool current = o.vault && fake_holds_current_key(f, *o.vault, x.user_id);
              // The count test keeps the name lookup from adding an empty user for a member the
              // account does not know.
              list.push_back(FakeJson{{"userId", x.user_id},
                                      {"name", f.users.count(x.user_id) ? f.users[x.user_id].name : ""},
                                      {"identityPublicKey", identity},
                                      {"hasCurrentWrap", current}});
            }
            json_answer(res, 200, FakeJson{{"members", list}});
          }));

  f.route("POST", vault + "/join", for_member(f, [](const httplib::Request&, httplib::Response& res,
                                                    const FakeSession& s, FakeOrg& o, const FakeOrgMember&) {
            if (!o.vault) return FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "the organization has no vault");
            // The handler gets its membership as const, so the entry is looked up again to be
            // changed. Joining twice does no harm.
            for (auto& x : o.members) {
              if (x.user_id == s.user_id) x.joined = true;
            }
            json_answer(res, 200, FakeJson::object());
          }));

  f.route("PUT", vault + "/wraps", for_member(f, [&f](const httplib::Request& req, httplib::Response& res,
                                                      const FakeSession&, FakeOrg& o, const FakeOrgMember& m) {
            if (!m.editor) return FakeAccount::error(res, 403, "FORBIDDEN", "only editors grant the key");
            if (!o.vault) return FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "the organization has no vault");
            auto body = json_body(req, res);
            if (!body) return;
            if (!body->is_object() || !(*body)["keyVersion"].is_number_unsigned() || !(*body)["wraps"].is_array()) {
              return FakeAccount::error(res, 400, "BAD_REQUEST", "keyVersion and wraps are required");
            }
            if ((*body)["keyVersion"] != o.vault->key_version) {
              return FakeAccount::error(res, 409, "KEY_VERSION_MISMATCH", "not the current key version");
            }
            // The wraps are all checked before the first is stored, so one malformed entry leaves
            // the vault's wraps as they were.
            for (const auto& w : (*body)["wraps"]) {
              if (!w.is_object() || !w["userId"].is_string() || !is_wrap(w["wrappedKey"])) {
                return FakeAccount::error(res, 400, "BAD_REQUEST", "each wrap needs a userId and a 104-byte wrappedKey");
              }
            }
            std::uint32_t stored = 0;
            for (const auto& w : (*body)["wraps"]) {
              // Wraps for users outside the organization are passed over without an error; the
              // count in the answer shows it. Three wraps with one for a stranger give stored 2.
              if (!member_of(o, w["userId"])) continue;
              const std::string user = w["userId"];
              o.vault->wraps[user] = {o.vault->key_version, w["wrappedKey"], fake_member_identity(f, user).value_or("")};
              ++stored;
            }
            json_answer(res, 200, FakeJson{{"stored", stored}});
          }));

  f.route("GET", vault + "/items", for_member(f, [](const httplib::Request& req, httplib::Response& res,
                                                    const FakeSession&, FakeOrg& o, const FakeOrgMember&) {
            if (!o.vault) return FakeAccount::error(res, 404, "VAULT_NOT_FOUND", "the organization has no vault");
            std::int64_t since = 0, limit = 0;
            if (!parse_i64(req.get_param_value("since"), since) || !parse_i64(req.get_param_value("limit"), limit) ||
                limit <= 0) {
              return FakeAccount::error(res, 400, "BAD_REQUEST", "since and limit are required");
            }
            std::vector<std::pair<std::string, const FakeOrgItem*>> changed;
            for (const auto& [id, it] : o.items) {
              if (it.seq > since) changed.emplace_back(id, &it);
            }
            // The map is ordered by item id, but a page must be cut in sequence order: nextSeq is
            // the last number sent, and an unsent item with a lower number would be skipped for
            // good. With since 4, items at 5, 7 and 9 and a page size of 2, the page holds 5 and 7
            // with nextSeq 7, and the next one holds 9.
            std::sort(changed.begin(), changed.end(), [](auto& a, auto& b) { return a.second->seq < b.second->seq; });
            // The service decides where a page ends: at the client's limit or before it.
            std::size_t n = static_cast<std::size_t>(limit);
            if (o.page_size > 0) n = std::min(n, o.page_size);
            FakeJson items = FakeJson::array();
            std::int64_t next = since;
            for (std::size_t i = 0; i < changed.size() && i < n; ++i) {
              items.push_back(wire_item(changed[i].first, *changed[i].second));
              next = changed[i].second->seq;
            }
            bool more = changed.size() > n;
            // The last page moves the cursor to the organization's counter, which can be ahead of
            // the items after a vault was deleted. The maximum keeps a cursor beyond the counter
            // from moving back: since 20 with a counter of 9 stays 20.
            if (!more) next = std::max(since, o.seq);
            // The items of the page are still sent; only the cursor and hasMore are overridden, so
            // a client that follows them gets the same page again.
            if (o.stuck_cursor > 0) {
              --o.stuck_cursor;
              more = true;
              next = since;
            }
            json_answer(res, 200, FakeJson{{"items", items}, {"nextSeq", next}, {"hasMore", more}});
          }));

  f.route("PUT", vault + "/items/" + kUuid,
          for_member(f, [&f](const httplib::Request& req, httplib::Response& res, const FakeSession& s, FakeOrg& o,
                             const FakeOrgMember&) { write_item(req, res, f, s, o, false); }));
  f.route("DELETE", vault + "/items/" + kUuid,
          for_member(f, [&f](const httplib::Request& req, httplib::Response& res, const FakeSession& s, FakeOrg& o,
                             const FakeOrgMember&) { write_item(req, res, f, s, o, true); }));
}

}  // namespace tvpeers
