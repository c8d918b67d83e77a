#include "vault/org/api.hpp"

#include <limits>

#include "api/errors.hpp"
#include "api/session.hpp"
#include "app/base64.hpp"
#include "app/uuid.hpp"

namespace tv {
namespace {

// Reads the fields of one answer record; the first field of the wrong shape marks it unreadable.
class Fields {
 public:
  explicit Fields(const Json& obj) : obj_(obj) { ok = obj.is_object(); }
  bool ok = true;

  const Json* find(const char* key) const {
    if (!ok) return nullptr;
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }
  void required(const char* key) {
    if (ok && !find(key)) ok = false;
  }
  void text(const char* key, std::string& out) {
    if (const Json* v = find(key)) {
      if (!v->is_string()) ok = false;
      else out = v->get<std::string>();
    }
  }
  void optional_text(const char* key, std::optional<std::string>& out) {
    if (const Json* v = find(key)) {
      if (v->is_null()) out.reset();
      else if (!v->is_string()) ok = false;
      else out = v->get<std::string>();
    }
  }
  void boolean(const char* key, bool& out) {
    if (const Json* v = find(key)) {
      if (!v->is_boolean()) ok = false;
      else out = v->get<bool>();
    }
  }
  void u32(const char* key, std::uint32_t& out) {
    if (const Json* v = find(key)) {
      if (!v->is_number_integer() || (v->is_number_unsigned() ? v->get<std::uint64_t>() > 0xFFFFFFFFull
                                                              : v->get<std::int64_t>() < 0 ||
                                                                    v->get<std::int64_t>() > 0xFFFFFFFFll)) {
        ok = false;
      } else {
        out = static_cast<std::uint32_t>(v->get<std::uint64_t>());
      }
    }
  }
  void i64(const char* key, std::int64_t& out) {
    if (const Json* v = find(key)) {
      if (!v->is_number_integer() ||
          (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                     std::numeric_limits<std::int64_t>::max()))) {
        ok = false;
      } else {
        out = v->get<std::int64_t>();
      }
    }
  }
  // Binary field: standard padded base64; null reads as empty.
  void bytes(const char* key, std::string& out) {
    if (const Json* v = find(key)) {
      if (v->is_null()) {
        out.clear();
      } else if (!v->is_string()) {
        ok = false;
      } else if (auto raw = base64_decode(v->get_ref<const std::string&>())) {
        out = std::move(*raw);
      } else {
        ok = false;
      }
    }
  }
  // An array of records, each read by `one`; absent reads as empty.
  template <class T, class F>
  void array(const char* key, std::vector<T>& out, F one) {
    if (const Json* v = find(key)) {
      if (!v->is_array()) {
        ok = false;
        return;
      }
      for (const Json& e : *v) {
        T item;
        if (!one(e, item)) {
          ok = false;
          return;
        }
        out.push_back(std::move(item));
      }
    }
  }

 private:
  const Json& obj_;
};

// Parses a body and reads it with `read`; the unreadable-answer error otherwise.
template <class T, class F>
Result<T> read_answer(std::string_view body, F read) {
  JsonRead parsed = json_read(body);
  if (!parsed) return api_unexpected_response(body, parsed);
  T out{};
  if (!read(*parsed.value, out)) return api_unexpected_response_data(body);
  return out;
}

bool read_organization(const Json& j, Organization& o) {
  Fields f(j);
  f.required("id");
  f.text("id", o.id);
  f.text("name", o.name);
  f.text("slug", o.slug);
  return f.ok;
}

bool read_member(const Json& j, OrgMember& m) {
  Fields f(j);
  f.required("userId");
  f.text("userId", m.userId);
  f.text("name", m.name);
  f.bytes("identityPublicKey", m.identityPublicKey);
  f.boolean("hasCurrentWrap", m.hasCurrentWrap);
  return f.ok;
}

bool read_item(const Json& j, OrgWireItem& it) {
  Fields f(j);
  f.required("itemId");
  f.required("revision");
  f.text("itemId", it.itemId);
  f.i64("revision", it.revision);
  f.i64("seq", it.seq);
  f.bytes("ciphertext", it.ciphertext);
  f.u32("keyVersion", it.keyVersion);
  f.boolean("deleted", it.deleted);
  f.optional_text("updatedAt", it.updatedAt);
  f.text("deviceId", it.deviceId);
  return f.ok;
}

asio::awaitable<Result<ApiResponse>> checked(ApiPtr api, std::string method, std::string path,
                                             std::optional<Json> body = std::nullopt) {
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, std::move(method), std::move(path), std::move(body)));
  co_return api_check_status(std::move(answer));
}

// The service's error code of an answer, if it has one.
std::optional<std::string> error_code_of(const ApiResponse& answer) {
  auto parsed = api_error_body_parse(answer.text());
  if (!parsed || parsed->error.code.empty()) return std::nullopt;
  return parsed->error.code;
}

Result<std::optional<OrgWireItem>> item_answer(ApiResponse answer) {
  if (answer.status == 409 && error_code_of(answer) == std::optional<std::string>("REVISION_CONFLICT")) {
    return std::optional<OrgWireItem>{};
  }
  TV_TRY(ApiResponse ok, api_check_status(std::move(answer)));
  TV_TRY(OrgWireItem item, org_item_envelope_parse(ok.text()));
  return std::optional<OrgWireItem>(std::move(item));
}

}  // namespace

Result<std::vector<Organization>> sync_api_read_organizations(std::string_view body) {
  return read_answer<std::vector<Organization>>(body, [](const Json& j, std::vector<Organization>& out) {
    Fields f(j);
    f.array("organizations", out, read_organization);
    return f.ok;
  });
}

Result<OrgVaultState> org_vault_state_parse(std::string_view body) {
  return read_answer<OrgVaultState>(body, [](const Json& j, OrgVaultState& s) {
    Fields f(j);
    f.boolean("exists", s.exists);
    f.boolean("canEdit", s.canEdit);
    f.boolean("joined", s.joined);
    if (const Json* v = f.find("vault"); v && !v->is_null()) {
      Fields g(*v);
      OrgVaultInfo info;
      g.required("vaultId");
      g.required("keyVersion");
      g.text("vaultId", info.vaultId);
      g.u32("keyVersion", info.keyVersion);
      if (!g.ok) return false;
      s.vault = std::move(info);
    }
    if (const Json* v = f.find("myWrap"); v && !v->is_null()) {
      Fields g(*v);
      KeyWrap wrap;
      g.required("keyVersion");
      g.u32("keyVersion", wrap.keyVersion);
      g.bytes("wrappedKey", wrap.wrappedKey);
      if (!g.ok) return false;
      s.myWrap = std::move(wrap);
    }
    return f.ok;
  });
}

Result<std::vector<OrgMember>> org_members_parse(std::string_view body) {
  return read_answer<std::vector<OrgMember>>(body, [](const Json& j, std::vector<OrgMember>& out) {
    Fields f(j);
    f.array("members", out, read_member);
    return f.ok;
  });
}

Result<OrgFeedPage> org_feed_page_parse(std::string_view body) {
  return read_answer<OrgFeedPage>(body, [](const Json& j, OrgFeedPage& p) {
    Fields f(j);
    f.array("items", p.items, read_item);
    f.i64("nextSeq", p.nextSeq);
    f.boolean("hasMore", p.hasMore);
    return f.ok;
  });
}

Result<OrgWireItem> org_item_envelope_parse(std::string_view body) {
  return read_answer<OrgWireItem>(body, [](const Json& j, OrgWireItem& it) {
    Fields f(j);
    const Json* item = f.find("item");
    return f.ok && item && !item->is_null() && read_item(*item, it);
  });
}

Result<std::uint32_t> org_wraps_answer_parse(std::string_view body) {
  JsonRead parsed = json_read(body);
  if (!parsed) return api_unexpected_response(body, parsed);
  const Json& j = *parsed.value;
  if (!j.is_object()) return 0u;
  auto it = j.find("stored");
  // Only a plain non-negative integer counts; its low 32 bits are kept.
  if (it == j.end() || !it->is_number_integer()) return 0u;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return 0u;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xFFFFFFFFull);
}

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
  const std::string wanted = uuid_text(org_id16);
  for (auto& o : orgs) {
    if (o.id.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < wanted.size() && same; ++i) {
      char c = o.id[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == wanted[i];
    }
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
  body["keyVersion"] = 1;
  body["wrappedKey"] = base64_encode(wrap);
  auto answer = co_await checked(api, "POST", org_path(org_id16, "/desktop-vault"), std::move(body));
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
  Json body = *json_read(org_wraps_body(key_version, wraps)).value;
  TV_CO_TRY(ApiResponse answer, co_await checked(api, "PUT", org_path(org_id16, "/desktop-vault/wraps"), std::move(body)));
  co_return org_wraps_answer_parse(answer.text());
}

asio::awaitable<Status> sync_api_org_vault_delete(ApiPtr api, std::string org_id16) {
  TV_CO_CHECK(co_await checked(api, "DELETE", org_path(org_id16, "/desktop-vault")));
  co_return Status{};
}

asio::awaitable<Result<OrgFeedPage>> org_items_page(ApiPtr api, std::string org_id16, std::int64_t since,
                                                    std::uint32_t limit) {
  const std::string path =
      org_path(org_id16, "/desktop-vault/items") + "?since=" + std::to_string(since) + "&limit=" + std::to_string(limit);
  TV_CO_TRY(ApiResponse answer, co_await checked(api, "GET", path));
  co_return org_feed_page_parse(answer.text());
}

asio::awaitable<Result<std::optional<OrgWireItem>>> org_item_put(ApiPtr api, std::string org_id16,
                                                                 std::string item_id16, std::int64_t base_revision,
                                                                 std::string ciphertext, std::uint32_t key_version) {
  Json body = Json::object();
  body["baseRevision"] = base_revision;
  body["ciphertext"] = base64_encode(ciphertext);
  body["keyVersion"] = key_version;
  TV_CO_TRY(ApiResponse answer,
            co_await api_authorized_request(api, "PUT", org_path(org_id16, "/desktop-vault/items/") + uuid_text(item_id16),
                                            std::move(body)));
  co_return item_answer(std::move(answer));
}

asio::awaitable<Result<std::optional<OrgWireItem>>> org_item_delete(ApiPtr api, std::string org_id16,
                                                                    std::string item_id16,
                                                                    std::int64_t base_revision) {
  const std::string path = org_path(org_id16, "/desktop-vault/items/") + uuid_text(item_id16) +
                           "?baseRevision=" + std::to_string(base_revision);
  TV_CO_TRY(ApiResponse answer, co_await api_authorized_request(api, "DELETE", path, std::nullopt));
  co_return item_answer(std::move(answer));
}

}  // namespace tv
