/*
 * Seals and opens synchronized items and converts their plaintext between JSON and a struct. An
 * item's id follows from its kind and name under a vault-specific key, so devices holding the same
 * keys arrive at the same id. Sealing and opening build their associated data through one
 * function; a blob presented under another vault, item, key version or revision therefore fails
 * authentication.
 */
#include "vault/item.hpp"

#include <sodium.h>

#include "app/uuid.hpp"

namespace tv {

std::string item_id_for(const ItemKeys& keys, std::string_view kind, std::string_view name) {
  std::string message;
  message.reserve(kind.size() + 1 + name.size());
  message.append(kind).append(":").append(name);
  const auto h = hmac_sha256(keys.itemIdKey, message);
  std::string id(reinterpret_cast<const char*>(h.data()), 16);
  // Sets the UUID version: the high half of byte 6 becomes 8, so 0x3F turns into 0x8F.
  id[6] = static_cast<char>((static_cast<unsigned char>(id[6]) & 0x0F) | 0x80);
  // Sets the UUID variant: the top two bits of byte 8 become 10, so 0xC5 turns into 0x85.
  id[8] = static_cast<char>((static_cast<unsigned char>(id[8]) & 0x3F) | 0x80);
  return id;
}

std::string item_aad(const ItemKeys& keys, std::uint32_t key_version, std::string_view item_id16,
                     std::uint64_t revision) {
  std::string aad = aad_prefix(kLabelItem, keys.vaultId, key_version);
  aad.append(item_id16.substr(0, 16));
  // 36 is the vault id (16), key version (4) and item id (16). Padding a short id keeps the
  // revision at a fixed offset.
  aad.resize(kLabelItem.size() + 36, '\0');
  append_be64(aad, revision);
  return aad;
}

std::string item_seal(const ItemKeys& keys, std::string_view item_id16, std::uint64_t revision,
                      std::string_view plaintext) {
  return aead_seal(keys.vaultKey, item_aad(keys, keys.keyVersion, item_id16, revision), plaintext);
}

Result<SecretBuffer> item_open(const ItemKeys& keys, std::string_view item_id_text, std::int64_t revision,
                               std::uint32_t key_version, std::string_view blob) {
  auto id = uuid_bytes(item_id_text);
  // A negative revision is refused before the cast below, which would turn -1 into a huge unsigned
  // number. A foreign key version is refused without trying to decrypt.
  if (!id || key_version != keys.keyVersion || revision < 0) return crypto_error();
  return aead_open(keys.vaultKey, item_aad(keys, key_version, *id, static_cast<std::uint64_t>(revision)), blob);
}

Result<Plaintext> plaintext_from_json(std::string_view bytes) {
  JsonRead read = json_read(bytes);
  if (!read) return AppError::other(read.error);
  const Json& j = *read.value;
  if (!j.is_object()) return AppError::other("the item is not a JSON object");
  Plaintext p;
  auto v = j.find("v");
  // The value is read as 64 bits and range-checked first, so 4294967296 is refused instead of
  // being narrowed to 0.
  if (v == j.end() || !v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFull)
    return AppError::other("missing field `v`");
  p.v = v->get<std::uint32_t>();
  for (auto [key, out] : {std::pair{"kind", &p.kind}, std::pair{"name", &p.name}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return AppError::other(std::string("missing field `") + key + "`");
    *out = it->get<std::string>();
  }
  if (auto it = j.find("updatedAt"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return AppError::other("invalid type for `updatedAt`");
    p.updatedAt = it->get<std::int64_t>();
  }
  for (auto [key, out] : {std::pair{"deviceId", &p.deviceId}, std::pair{"deviceName", &p.deviceName}}) {
    auto it = j.find(key);
    // A null counts as absent here, as it does for updatedAt, and the field keeps its default. A
    // present value of the wrong type is still an error.
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return AppError::other(std::string("invalid type for `") + key + "`");
    *out = it->get<std::string>();
  }
  // The content is taken as it stands, whatever its JSON type.
  if (auto it = j.find("data"); it != j.end()) p.data = *it;
  return p;
}

Result<SecretBuffer> plaintext_to_json(const Plaintext& p) {
  Json j = Json::object();
  j["v"] = p.v;
  j["kind"] = p.kind;
  j["name"] = p.name;
  j["updatedAt"] = p.updatedAt;
  j["deviceId"] = p.deviceId;
  j["deviceName"] = p.deviceName;
  j["data"] = p.data;
  try {
    std::string text = j.dump();
    SecretBuffer out(text.data(), text.size());
    // The plain string and the JSON tree hold the same secrets as the result, so both are wiped
    // once the bytes are in out.
    wipe_string(text);
    json_wipe_strings(j);
    return out;
  } catch (const std::exception& e) {
    // An exception raised while writing the JSON becomes an ordinary error result and does not
    // reach the caller.
    return AppError::other(e.what());
  }
}

}  // namespace tv
