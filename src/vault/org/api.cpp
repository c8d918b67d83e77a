/*
 * Turns organization calls into requests of the account client, and the JSON answers into records.
 * Each request coroutine awaits `checked`, which sends the request and turns a refused status into
 * an error; where an answer carries data, its text then goes to a parser that needs no network.
 * The record parsers accept an answer whole or not at all, so a caller gets a complete record or
 * an error, while the wraps count falls back to 0. Nothing is kept between calls.
 */
#include "vault/org/api.hpp"

#include "api/errors.hpp"
#include "api/session.hpp"
#include "app/base64.hpp"
#include "app/uuid.hpp"
#include "sync/api/wire.hpp"

namespace tv {
namespace {

// Parses a body and reads it with `read`; the unreadable-answer error otherwise.
template <class T, class F>
Result<T> read_answer(std::string_view body, F read) {
  // A body that is not JSON ends here with the error of wire_body_json. JSON of the wrong shape is
  // caught by `read` below, and `out`, which may be half filled by then, is dropped in favour of
  // the error.
  TV_TRY(Json parsed, wire_body_json(body));
  T out{};
  if (!read(parsed, out)) return api_unexpected_response_data(body);
  return out;
}

// An array of records, each read by `one`; absent reads as empty.
template <class T, class F>
bool array_of(const Json& obj, const char* key, std::vector<T>& out, F one) {
  // A missing key leaves `out` empty and succeeds, but a key that is present with null or any
  // other non-array value fails.
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_array()) return false;
  // One bad element fails the whole array. Elements read before it stay in `out`, so a caller must
  // not use `out` after false; read_answer discards it.
  for (const Json& e : *it) {
    T item;
    if (!e.is_object() || !one(e, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

bool read_organization(const Json& j, Organization& o) {
  return wire::text(j, "id", o.id, true) && wire::text(j, "name", o.name, false) && wire::text(j, "slug", o.slug, false);
}

bool read_member(const Json& j, OrgMember& m) {
  return wire::text(j, "userId", m.userId, true) && wire::text(j, "name", m.name, false) &&
         wire::bytes(j, "identityPublicKey", m.identityPublicKey) && wire::boolean(j, "hasCurrentWrap", m.hasCurrentWrap);
}

// The strings and the body are taken by value because the coroutine outlives the full expression
// that starts it only through its own frame; references to temporaries could dangle across the
// await.
asio::awaitable<Result<ApiResponse>> checked(ApiPtr api, std::string method, std::string path,
                                             std::optional<Json> body = std::nullopt) {
  // Two kinds of failure leave through the same Result: a request that got no answer returns at
  // this line, and an answer with a bad status becomes an error in api_check_status. Callers need
  // a single test.
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, std::move(method), std::move(path), std::move(body)));
  co_return api_check_status(std::move(answer));
}

}  // namespace

Result<std::vector<Organization>> sync_api_read_organizations(std::string_view body) {
  return read_answer<std::vector<Organization>>(body, [](const Json& j, std::vector<Organization>& out) {
    return j.is_object() && array_of(j, "organizations", out, read_organization);
  });
}

Result<OrgVaultState> org_vault_state_parse(std::string_view body) {
  return read_answer<OrgVaultState>(body, [](const Json& j, OrgVaultState& s) {
    if (!j.is_object() || !wire::boolean(j, "exists", s.exists) || !wire::boolean(j, "canEdit", s.canEdit) ||
        !wire::boolean(j, "joined", s.joined)) {
      return false;
    }
    // Absent and null both mean no vault and leave the optional empty. A value that is present
    // must be readable in full, or the whole state is refused. The is_object test comes first so
    // that the field readers are not run on a non-object.
    if (auto v = j.find("vault"); v != j.end() && !v->is_null()) {
      OrgVaultInfo info;
      if (!v->is_object() || !wire::text(*v, "vaultId", info.vaultId, true) ||
          !wire::u32(*v, "keyVersion", info.keyVersion, true)) {
        return false;
      }
      s.vault = std::move(info);
    }
    // Handled like `vault` and independently of it: the parser does not require the two to occur
    // together, nor their key versions to agree.
    if (auto v = j.find("myWrap"); v != j.end() && !v->is_null()) {
      KeyWrap wrap;
      if (!v->is_object() || !wire::u32(*v, "keyVersion", wrap.keyVersion, true) ||
          !wire::bytes(*v, "wrappedKey", wrap.wrappedKey)) {
        return false;
      }
      s.myWrap = std::move(wrap);
    }
    return true;
  });
}

Result<std::vector<OrgMember>> org_members_parse(std::string_view body) {
  return read_answer<std::vector<OrgMember>>(body, [](const Json& j, std::vector<OrgMember>& out) {
    return j.is_object() && array_of(j, "members", out, read_member);
  });
}

Result<std::uint32_t> org_wraps_answer_parse(std::string_view body) {
  TV_TRY(Json j, wire_body_json(body));
  if (!j.is_object()) return 0u;
  auto it = j.find("stored");
  // Only a plain non-negative integer counts; its low 32 bits are kept.
  if (it == j.end() || !it->is_number_integer()) return 0u;
  // The sign is tested before the unsigned read, since -1 converted to 64 unsigned bits would pass
  // as a huge count. After the mask, 4294967297 (2^32 + 1) gives 1.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return 0u;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xFFFFFFFFull);
}

// The suffix is appended as it is, so it has to bring its own leading slash.
std::string org_path(std::string_view org_id16, std::string_view suffix) {
  std::string p = "/api/organizations/" + uuid_text(org_id16);
  p.append(suffix);
  return p;
}

asio::awaitable<Result<std::vector<Organization>>> sync_api_organizations(ApiPtr api) {
  TV_CO_TRY(ApiResponse answer, co_await checked(api, "GET", "/api/organizations"));
  co_return sync_api_read_organizations(answer.text());
}

asio::awaitable<Result<Organization>> org_find(ApiPtr api, std::string org_id16) {
  TV_CO_TRY(std::vector<Organization> orgs, co_await sync_api_organizations(api));
  // uuid_text gives the canonical form, so only the service's side is folded to lower case: an id
  // sent as "AB12…" matches "ab12…". The length test before the loop keeps the index within both
  // strings.
  const std::string wanted = uuid_text(org_id16);
  for (auto& o : orgs) {
    if (o.id.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < wanted.size() && same; ++i) {
      char c = o.id[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == wanted[i];
    }
    // The first match wins and is moved out of the local list. Its id keeps the letter case the
    // service used.
    if (same) co_return std::move(o);
  }
  co_return AppError::other("no such organization");
}

asio::awaitable<Result<OrgVaultState>> sync_api_org_vault_state(ApiPtr api, std::string org_id16) {
  TV_CO_TRY(ApiResponse answer, co_await checked(api, "GET", org_path(org_id16, "/desktop-vault")));
  co_return org_vault_state_parse(answer.text());
}

asio::awaitable<Result<std::vector<OrgMember>>> sync_api_org_members(ApiPtr api, std::string org_id16) {
  TV_CO_TRY(ApiResponse answer, co_await checked(api, "GET", org_path(org_id16, "/desktop-vault/members")));
  co_return org_members_parse(answer.text());
}

asio::awaitable<Status> sync_api_org_vault_create(ApiPtr api, std::string org_id16, std::string vault_id16,
                                                  std::string wrap) {
  Json body = Json::object();
  body["vaultId"] = uuid_text(vault_id16);
  // The body states version 1 for the new vault, so `wrap` has to hold the key wrapped for version
  // 1.
  body["keyVersion"] = 1;
  body["wrappedKey"] = base64_encode(wrap);
  auto answer = co_await checked(api, "POST", org_path(org_id16, "/desktop-vault"), std::move(body));
  // The error is examined here instead of being passed straight on, because one case gets its own
  // kind. Status and code must both match; another 409 keeps its original error.
  if (!answer) {
    const AppError& e = answer.error();
    if (e.code == ErrorCode::Http && e.number == 409 && e.a == "ORG_VAULT_EXISTS") {
      co_return AppError::text(ErrorCode::OrgVaultExists);
    }
    co_return std::move(answer).error();
  }
  co_return Status{};
}

asio::awaitable<Status> sync_api_org_join(ApiPtr api, std::string org_id16) {
  TV_CO_CHECK(co_await checked(api, "POST", org_path(org_id16, "/desktop-vault/join")));
  co_return Status{};
}

std::string org_wraps_body(std::uint32_t key_version, const std::vector<MemberWrap>& wraps) {
  Json body = Json::object();
  body["keyVersion"] = key_version;
  Json list = Json::array();
  for (const auto& w : wraps) {
    Json one = Json::object();
    one["userId"] = w.userId;
    one["wrappedKey"] = base64_encode(w.wrappedKey);
    list.push_back(std::move(one));
  }
  body["wraps"] = std::move(list);
  return json_compact(body);
}

asio::awaitable<Result<std::uint32_t>> sync_api_org_wraps_put(ApiPtr api, std::string org_id16,
                                                              std::uint32_t key_version,
                                                              std::vector<MemberWrap> wraps) {
  // The body is built through org_wraps_body and read back, so the upload and the exposed text
  // form share one definition. The dereference relies on org_wraps_body producing valid JSON.
  Json body = *json_read(org_wraps_body(key_version, wraps)).value;
  TV_CO_TRY(ApiResponse answer, co_await checked(api, "PUT", org_path(org_id16, "/desktop-vault/wraps"), std::move(body)));
  co_return org_wraps_answer_parse(answer.text());
}

asio::awaitable<Status> sync_api_org_vault_delete(ApiPtr api, std::string org_id16) {
  TV_CO_CHECK(co_await checked(api, "DELETE", org_path(org_id16, "/desktop-vault")));
  co_return Status{};
}

}  // namespace tv
