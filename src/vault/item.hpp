#pragma once
// The sync item envelope: the deterministic item id, the associated data that binds a blob to
// its vault, key version, id and revision, and the decrypted document.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/result.hpp"
#include "app/secret.hpp"
#include "vault/keys.hpp"

namespace tv {

struct Plaintext {
  std::uint32_t v = 1;
  std::string kind;
  std::string name;
  std::int64_t updatedAt = 0;
  std::string deviceId;
  std::string deviceName;
  Json data;  // null when absent
};

// 16 bytes: a version-8 UUID from HMAC-SHA256(itemIdKey, kind ":" name).
std::string item_id_for(const ItemKeys& keys, std::string_view kind, std::string_view name);
std::string item_aad(const ItemKeys& keys, std::uint32_t key_version, std::string_view item_id16,
                     std::uint64_t revision);

// Seals a document for the revision the service is to store it under.
std::string item_seal(const ItemKeys& keys, std::string_view item_id16, std::uint64_t revision,
                      std::string_view plaintext);
// The plaintext bytes of a blob as the service handed it out, or `crypto`.
Result<SecretBuffer> item_open(const ItemKeys& keys, std::string_view item_id_text, std::int64_t revision,
                               std::uint32_t key_version, std::string_view blob);

// Reads a document: `v`, `kind` and `name` required, keys in any order, unknown keys skipped,
// a repeated key or anything after the object refused (the reader's error text).
Result<Plaintext> plaintext_from_json(std::string_view bytes);
// Compact JSON, keys in their fixed order.
Result<SecretBuffer> plaintext_to_json(const Plaintext& p);

}  // namespace tv
