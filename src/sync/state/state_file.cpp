/*
 * Translates the sync state between memory and state.json, and derives summaries and per-user
 * folders from it. A read parses state.json strictly and then folds the journal over the result; a
 * write replaces state.json first and resets the journal afterwards. The parsers report a fault as
 * a text that names the member, with an empty text meaning success, and fill a local value that is
 * moved to the caller's only at the end, so a failed parse leaves the caller's value untouched.
 * Unknown members are skipped and are therefore gone after the next write.
 */
#include "sync/state/state_file.hpp"

#include "app/base64.hpp"
#include "app/clock.hpp"
#include "app/files.hpp"
#include "app/test_hold.hpp"
#include "app/text.hpp"
#include "stores/store_file.hpp"
#include "sync/state/journal.hpp"

namespace tv {

namespace sj = store_json;
namespace fs = std::filesystem;

std::string_view sync_policy_text(SyncPolicy p) {
  switch (p) {
    case SyncPolicy::Sync: return "sync";
    case SyncPolicy::ThisPcOnly: return "thisPcOnly";
    case SyncPolicy::Ask: return "ask";
  }
  return "sync";
}

// Exact match only. The state parser turns none into an error instead of falling back to a default
// policy.
std::optional<SyncPolicy> sync_policy_from_text(std::string_view text) {
  if (text == "sync") return SyncPolicy::Sync;
  if (text == "thisPcOnly") return SyncPolicy::ThisPcOnly;
  if (text == "ask") return SyncPolicy::Ask;
  return std::nullopt;
}

// Kind text "config" and name "work" give "config:work".
std::string sync_policy_key(std::string_view kind_text, std::string_view name) {
  std::string k(kind_text);
  k += ':';
  k += name;
  return k;
}

Result<fs::path> sync_user_dir(const fs::path& app_data, std::string_view user_id) {
  // The id becomes a single folder name, so it must have 1 to 64 characters from a set without "."
  // and "/". An id such as "../x" is refused and cannot lead out of the sync folder.
  bool ok = !user_id.empty() && user_id.size() <= 64;
  for (char c : user_id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) ok = false;
  }
  if (!ok) return AppError::invalid_name("user id");
  return app_data / "sync" / std::string(user_id);
}

namespace {

// The position of a name here is its index in byte_field: "recoverySalt" is 3 in both. Reordering
// one without the other would store values under the wrong names.
const char* const kByteFields[] = {"kdfSalt",     "wrappedVaultKey",   "wrappedVaultKeyRecovery",
                                   "recoverySalt", "identityPublicKey", "wrappedIdentitySecret"};

std::string* byte_field(VaultHeader& h, std::size_t i) {
  switch (i) {
    case 0: return &h.kdfSalt;
    case 1: return &h.wrappedVaultKey;
    case 2: return &h.wrappedVaultKeyRecovery;
    case 3: return &h.recoverySalt;
    case 4: return &h.identityPublicKey;
    default: return &h.wrappedIdentitySecret;
  }
}

const std::string* byte_field(const VaultHeader& h, std::size_t i) {
  // The cast lets both overloads share one switch; the pointer is handed back as const and nothing
  // is written through it.
  return byte_field(const_cast<VaultHeader&>(h), i);
}

// Null reads as empty bytes. On a wrong type or invalid base64 `out` keeps its old value.
std::string bytes_from(const Json& v, std::string& out, std::string_view where) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_string()) return sj::type_fault(where, v, "a base64 string");
  auto decoded = base64_decode(v.get_ref<const std::string&>());
  if (!decoded) return std::string(where) + ": invalid base64";
  out = std::move(*decoded);
  return {};
}

std::string need(std::string_view key, std::string_view where) {
  return sj::member_path(where, key) + ": missing field";
}


}  // namespace

// Used for the records of state.json and for the journal's lines, so a change of format here
// affects both. "base" may be null or absent; the other four members are required.
std::string state_record_from_json(const Json& v, Record& out, std::string_view where) {
  if (!v.is_object()) return sj::type_fault(where, v, "a record object");
  Record r;
  bool kind = false, name = false, revision = false, hash = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string at = sj::member_path(where, it.key());
    std::string e;
    if (it.key() == "kind") {
      e = sj::text(it.value(), r.kind, at);
      kind = true;
    } else if (it.key() == "name") {
      e = sj::text(it.value(), r.name, at);
      name = true;
    } else if (it.key() == "revision") {
      e = sj::i64(it.value(), r.revision, at);
      revision = true;
    } else if (it.key() == "baseHash") {
      e = sj::text(it.value(), r.baseHash, at);
      hash = true;
    } else if (it.key() == "base") {
      if (it.value().is_null()) {
        r.base.reset();
      } else {
        r.base = it.value();
      }
    }
    // Stops at the first fault, so a present member of the wrong type is reported as such and not
    // as missing.
    if (!e.empty()) return e;
  }
  if (!kind) return need("kind", where);
  if (!name) return need("name", where);
  if (!revision) return need("revision", where);
  if (!hash) return need("baseHash", where);
  out = std::move(r);
  return {};
}


Json state_record_json(const Record& r) {
  Json rec = Json::object();
  rec["kind"] = r.kind;
  rec["name"] = r.name;
  rec["revision"] = r.revision;
  rec["baseHash"] = r.baseHash;
  // A record without a base is written with an explicit null, which the reader turns back into
  // none.
  rec["base"] = r.base ? *r.base : Json(nullptr);
  return rec;
}

std::string vault_header_from_json(const Json& j, VaultHeader& out) {
  const std::string_view where = "header";
  if (!j.is_object()) return sj::type_fault(where, j, "a header object");
  VaultHeader h;
  // These two members are optional: a header without them reads as revision 0 with no creation
  // time.
  h.headerRevision = 0;
  h.createdAt.reset();
  bool vault_id = false, key_version = false, kdf = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    const std::string at = sj::member_path(where, key);
    std::string e;
    if (key == "vaultId") {
      e = sj::text(v, h.vaultId, at);
      vault_id = true;
    } else if (key == "keyVersion") {
      e = sj::u32(v, h.keyVersion, at);
      key_version = true;
    } else if (key == "headerRevision") {
      e = sj::i64(v, h.headerRevision, at);
    } else if (key == "kdfParams") {
      kdf = true;
      if (!v.is_object()) {
        e = sj::type_fault(at, v, "an object");
      } else {
        // One flag per parameter, in the order of `names` below. An object without "m" leaves
        // seen[2] false and the fault names "m"; other members are ignored.
        bool seen[5] = {false, false, false, false, false};
        for (auto k = v.begin(); k != v.end() && e.empty(); ++k) {
          const std::string kat = sj::member_path(at, k.key());
          if (k.key() == "alg") {
            e = sj::text(k.value(), h.kdfParams.alg, kat);
            seen[0] = true;
          } else if (k.key() == "v") {
            e = sj::u32(k.value(), h.kdfParams.v, kat);
            seen[1] = true;
          } else if (k.key() == "m") {
            e = sj::u32(k.value(), h.kdfParams.m, kat);
            seen[2] = true;
          } else if (k.key() == "t") {
            e = sj::u32(k.value(), h.kdfParams.t, kat);
            seen[3] = true;
          } else if (k.key() == "p") {
            e = sj::u32(k.value(), h.kdfParams.p, kat);
            seen[4] = true;
          }
        }
        const char* names[5] = {"alg", "v", "m", "t", "p"};
        for (int i = 0; i < 5 && e.empty(); ++i) {
          if (!seen[i]) e = need(names[i], at);
        }
      }
    } else if (key == "createdAt") {
      e = sj::optional_text(v, h.createdAt, at);
    } else {
      // A key that matches none of the byte fields leaves `e` empty and is passed over. A byte
      // field that is absent is no fault either; it keeps its initial value.
      for (std::size_t i = 0; i < std::size(kByteFields); ++i) {
        if (key == kByteFields[i]) e = bytes_from(v, *byte_field(h, i), at);
      }
    }
    if (!e.empty()) return e;
  }
  if (!vault_id) return need("vaultId", where);
  if (!key_version) return need("keyVersion", where);
  if (!kdf) return need("kdfParams", where);
  out = std::move(h);
  return {};
}

Json vault_header_json(const VaultHeader& h) {
  Json j = Json::object();
  j["vaultId"] = h.vaultId;
  j["keyVersion"] = h.keyVersion;
  j["headerRevision"] = h.headerRevision;
  Json k = Json::object();
  k["alg"] = h.kdfParams.alg;
  k["v"] = h.kdfParams.v;
  k["m"] = h.kdfParams.m;
  k["t"] = h.kdfParams.t;
  k["p"] = h.kdfParams.p;
  j["kdfParams"] = std::move(k);
  for (std::size_t i = 0; i < std::size(kByteFields); ++i) j[kByteFields[i]] = base64_encode(*byte_field(h, i));
  j["createdAt"] = h.createdAt ? Json(*h.createdAt) : Json(nullptr);
  return j;
}

// Absent members keep the defaults of StateFile. Pending uploads and noted writes are not looked
// for here, as they come from the journal.
std::string state_file_from_json(const Json& j, StateFile& out) {
  if (!j.is_object()) return sj::type_fault("", j, "an object");
  StateFile s;
  // The format version on disk is never looked at; in memory it is the one this program writes.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    std::string e;
    if (key == "version") {
      // Written as 1 and never read: a file of another format version reads the same.
    } else if (key == "header") {
      if (v.is_null()) {
        s.header.reset();
      } else {
        VaultHeader h;
        e = vault_header_from_json(v, h);
        if (e.empty()) s.header = std::move(h);
      }
    } else if (key == "autoSync") {
      e = sj::boolean(v, s.autoSync, key);
    } else if (key == "lastSyncAt") {
      if (v.is_null()) {
        s.lastSyncAt.reset();
      } else {
        std::int64_t t = 0;
        e = sj::i64(v, t, key);
        // Assigned even when the number did not parse; the check at the end of the loop then
        // returns before `s` reaches the caller.
        s.lastSyncAt = t;
      }
    } else if (key == "records") {
      if (!v.is_object()) {
        e = sj::type_fault(key, v, "an object");
      } else {
        // One bad record fails the whole file, unlike the journal, where a bad line costs only
        // itself.
        for (auto r = v.begin(); r != v.end() && e.empty(); ++r) {
          Record rec;
          e = state_record_from_json(r.value(), rec, sj::member_path(key, r.key()));
          if (e.empty()) s.records[r.key()] = std::move(rec);
        }
      }
    } else if (key == "policies") {
      if (v.is_null()) {
        s.policies.clear();
      } else if (!v.is_object()) {
        e = sj::type_fault(key, v, "an object");
      } else {
        for (auto p = v.begin(); p != v.end() && e.empty(); ++p) {
          const auto policy = p.value().is_string() ? sync_policy_from_text(p.value().get_ref<const std::string&>())
                                                    : std::nullopt;
          // A value that is not a string takes the same path as an unknown word, so both give this
          // message.
          if (!policy) {
            e = sj::member_path(key, p.key()) + ": unknown policy, expected one of `sync`, `thisPcOnly`, `ask`";
          } else {
            s.policies[p.key()] = *policy;
          }
        }
      }
    }
    if (!e.empty()) return e;
  }
  out = std::move(s);
  return {};
}

Json state_file_json(const StateFile& state) {
  Json j = Json::object();
  j["version"] = state.version;
  j["header"] = state.header ? vault_header_json(*state.header) : Json(nullptr);
  j["autoSync"] = state.autoSync;
  j["lastSyncAt"] = state.lastSyncAt ? Json(*state.lastSyncAt) : Json(nullptr);
  Json records = Json::object();
  for (const auto& [id, r] : state.records) {
    // The ids are keys of state.records and so distinct, which makes appending without a duplicate
    // possible.
    json_append_new_member(records, id, state_record_json(r));
  }
  j["records"] = std::move(records);
  Json policies = Json::object();
  for (const auto& [key, p] : state.policies) json_append_new_member(policies, key, std::string(sync_policy_text(p)));
  j["policies"] = std::move(policies);
  return j;
}

Result<StateFile> state_file_read(const fs::path& folder) {
  const fs::path path = folder / "state.json";
  TV_TRY(MaybeFile file, read_file_if_exists(path));
  // No state.json gives a default state and no error, as on the first run.
  if (!file.exists) return StateFile{};
  JsonRead parsed = json_read(file.bytes);
  if (!parsed) return AppError::other(path_text(path) + ": " + parsed.error);
  StateFile state;
  std::string err = state_file_from_json(*parsed.value, state);
  if (!err.empty()) return AppError::other(path_text(path) + ": " + err);
  // Folded last, so that what the journal recorded replaces the records just read from state.json.
  TV_CHECK(state_journal_fold(folder, state));
  return state;
}

// The order matters: were the journal reset first, a kill before the replace would lose the
// accepted revisions that only it held. An error from the reset comes after state.json has already
// been replaced.
Status state_file_write(const fs::path& folder, StateFile& state) {
  state.version = 1;
  test_hold_point("save");
  TV_CHECK(ensure_private_dir(folder));
  TV_CHECK(write_file_atomic(folder / "state.json", json_pretty(state_file_json(state)), 0600));
  test_hold_point("saved");
  return state_journal_reset(folder, state);
}

SyncSummary state_file_summary(const StateFile& state) {
  SyncSummary s;
  s.lastSyncAt = state.lastSyncAt;
  s.hasHeader = state.header.has_value();
  s.autoSync = state.autoSync;
  if (state.header) {
    SyncVaultInfo v;
    v.vaultId = state.header->vaultId;
    v.keyVersion = state.header->keyVersion;
    // A creation time that does not parse becomes 0 instead of failing the summary;
    // "1970-01-01T00:00:01Z" would give 1000.
    if (state.header->createdAt) v.createdAt = parse_rfc3339_ms(*state.header->createdAt).value_or(0);
    s.vault = std::move(v);
  }
  return s;
}

void state_file_set_header(StateFile& state, std::optional<VaultHeader> header) {
  // Without this return, none to none would count as a change of vault below and clear the
  // records.
  if (!state.header && !header) return;
  // Revisions and hashes belong to one vault. A new header with the same vaultId, say with
  // keyVersion raised from 1 to 2, keeps them; another vaultId, or a header appearing or going
  // away, drops them. Policies and autoSync stay in either case.
  const bool same_vault = state.header && header && state.header->vaultId == header->vaultId;
  if (!same_vault) {
    state.records.clear();
    state.pending.clear();
    state.lastSyncAt.reset();
  }
  state.header = std::move(header);
}

}  // namespace tv
