/*
 * Turns the pin file into structs and back, and judges a member's identity key against its pinned
 * SHA-256 fingerprint. Reading tolerates absent parts but refuses wrong types, so damage is
 * reported instead of passing for a device that has pinned nothing. Writing rebuilds the whole
 * file from the structs, which drops fields the parser does not know. Nothing here takes a lock: a
 * caller that reads, changes and writes must hold one across all three steps.
 */
#include "vault/org/pins.hpp"

#include "app/files.hpp"
#include "app/hash.hpp"
#include "app/json.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"

namespace tv {
namespace {

const char* kFile = "orgs.json";

// Reads one record field of a known type; false when it has another type.
template <class T>
bool field(const Json& obj, const char* key, T& out, bool& present) {
  // An absent field is a success with `present` false and `out` untouched; the caller decides
  // whether it was required. A missing `version` thus stays 0, while a null one fails as a wrong
  // type.
  auto it = obj.find(key);
  present = it != obj.end();
  if (!present) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else {
    // Checked before the conversion, which would otherwise cut the value down to 32 bits:
    // 4294967295 passes, 4294967296 is refused, and so are negative and fractional numbers.
    if (!it->is_number_unsigned() || it->template get<std::uint64_t>() > 0xFFFFFFFFull) return false;
  }
  out = it->template get<T>();
  return true;
}

}  // namespace

Result<OrgPins> org_pins_parse(std::string_view text, const std::filesystem::path& path) {
  auto fail = [&](const std::string& why) { return AppError::other(path_text(path) + ": " + why); };
  JsonReadOptions options;
  // An organization or member id repeated within its map keeps the last value; a record field
  // given twice makes the file unreadable.
  options.duplicates_allowed = [](const std::vector<std::string>& at, const std::string&) {
    // `at` is the path of the enclosing object. Organization ids sit at ["orgs"] and user ids at
    // ["orgs", id, "members"]; a repeated `keyVersion` sits at ["orgs", id, "key"], whose last
    // part differs, so it is refused.
    return (at.size() == 1 && at[0] == "orgs") || (at.size() == 3 && at[0] == "orgs" && at[2] == "members");
  };
  JsonRead read = json_read(text, options);
  if (!read) return fail(read.error);
  const Json& root = *read.value;
  if (!root.is_object()) return fail("expected an object");
  OrgPins pins;
  bool present = false;
  if (!field(root, "version", pins.version, present)) return fail("invalid type for `version`");
  if (auto orgs = root.find("orgs"); orgs != root.end() && !orgs->is_null()) {
    if (!orgs->is_object()) return fail("invalid type for `orgs`");
    for (const auto& [org_id, entry] : orgs->items()) {
      if (!entry.is_object()) return fail("invalid type for organization " + org_id);
      OrgPin pin;
      // Null and absent both mean that no key is pinned yet; org_pins_text writes null for that
      // case.
      if (auto key = entry.find("key"); key != entry.end() && !key->is_null()) {
        if (!key->is_object()) return fail("invalid type for `key`");
        OrgKeyPin k;
        bool has_vault = false, has_version = false, has_commitment = false;
        if (!field(*key, "vaultId", k.vaultId, has_vault) || !field(*key, "keyVersion", k.keyVersion, has_version) ||
            !field(*key, "commitment", k.commitment, has_commitment))
          return fail("invalid type in `key`");
        // A partial key is an error, not an absent one. Treated as absent, it would make the next
        // opening pin whatever key it is given.
        if (!has_vault) return fail("missing field `vaultId`");
        if (!has_version) return fail("missing field `keyVersion`");
        if (!has_commitment) return fail("missing field `commitment`");
        pin.key = std::move(k);
      }
      if (auto members = entry.find("members"); members != entry.end() && !members->is_null()) {
        if (!members->is_object()) return fail("invalid type for `members`");
        for (const auto& [user, fp] : members->items()) {
          if (!fp.is_string()) return fail("invalid type for member " + user);
          pin.members[user] = fp.get<std::string>();
        }
      }
      // Ids are kept as the file spells them. org_key_open looks up the lower-case hyphenated
      // text, so an entry spelled differently is not found.
      pins.orgs[org_id] = std::move(pin);
    }
  }
  return pins;
}

std::string org_pins_text(const OrgPins& pins) {
  Json orgs = Json::object();
  for (const auto& [id, pin] : pins.orgs) {
    Json entry = Json::object();
    if (pin.key) {
      entry["key"] = Json{{"vaultId", pin.key->vaultId}, {"keyVersion", pin.key->keyVersion},
                          {"commitment", pin.key->commitment}};
    } else {
      entry["key"] = nullptr;
    }
    Json members = Json::object();
    for (const auto& [user, fp] : pin.members) members[user] = fp;
    entry["members"] = std::move(members);
    orgs[id] = std::move(entry);
  }
  return json_pretty(Json{{"version", pins.version}, {"orgs", std::move(orgs)}});
}

Result<OrgPins> org_pins_read(const std::filesystem::path& folder) {
  const auto path = folder / kFile;
  TV_TRY(MaybeFile file, read_file_if_exists(path));
  // Only a missing file counts as empty. Any other failure is returned, and org_key_open then
  // refuses the key instead of treating it as a first use.
  if (!file.exists) return OrgPins{};
  return org_pins_parse(file.bytes, path);
}

Status org_pins_write(const std::filesystem::path& folder, OrgPins pins) {
  // Empty pins come back from a missing file with version 0, so the format version is stamped at
  // each write. `pins` is the function's own copy.
  pins.version = 1;
  TV_CHECK(ensure_private_dir(folder));
  return write_file_atomic(folder / kFile, org_pins_text(pins), 0600);
}

const char* member_status_text(MemberStatus s) {
  switch (s) {
    case MemberStatus::New: return "new";
    case MemberStatus::Known: return "known";
    case MemberStatus::Changed: return "changed";
  }
  return "new";
}

// Going through the bytes gives every accepted form the same spelling, which makes the result fit
// as a map key.
std::optional<std::string> uuid_normalize(std::string_view text) {
  const std::string trimmed = trim_unicode(text);
  auto bytes = uuid_bytes(trimmed);
  if (!bytes) return std::nullopt;
  return uuid_text(*bytes);
}

// The space goes in before characters 4, 8, 12 and so on, so none leads or trails. A 64-digit hash
// shows its first 32 digits as eight groups, 39 characters in all. Two hashes may share this form,
// so it is for display and not for comparison.
std::string fingerprint_group4(std::string_view text) {
  std::string out;
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < 32) {
    const std::size_t start = i;
    if (!utf8_next(text, i)) i = start + 1;  // a stray byte counts as one character
    if (count && count % 4 == 0) out.push_back(' ');
    out.append(text.substr(start, i - start));
    ++count;
  }
  return out;
}

// `own_user_id` and the keys of `pinned` must already be in canonical form, because they are
// compared directly with the normalized member id.
std::optional<PendingMember> org_member_status(std::string_view own_user_id,
                                               const std::map<std::string, std::string>& pinned,
                                               std::string_view member_user_id, std::string_view member_name,
                                               std::string_view identity_public) {
  auto user = uuid_normalize(member_user_id);
  if (!user || *user == own_user_id) return std::nullopt;
  const std::string current = sha256_hex(identity_public);
  PendingMember m;
  m.userId = *user;
  m.name = std::string(member_name);
  m.fingerprint = fingerprint_group4(current);
  auto it = pinned.find(*user);
  if (it == pinned.end()) {
    m.status = MemberStatus::New;
  } else if (it->second == current) {
    // Compares the full 64 hex digits; the shortened forms are made only for display.
    m.status = MemberStatus::Known;
  } else {
    m.status = MemberStatus::Changed;
    m.oldFingerprint = fingerprint_group4(it->second);
  }
  return m;
}

}  // namespace tv
