#pragma once
// SSH key pairs shared in an organization vault: the listing, adding a key pair from ~/.ssh,
// removing one, and installing one into ~/.ssh under the organization's prefix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "vault/org/engine.hpp"
#include "vault/org/open.hpp"

namespace tv {

struct OrgKeyEntry {
  std::string itemId;
  std::string name;
  std::string algorithm;
  std::string fingerprint;
  std::string comment;
  std::string addedBy;
  std::int64_t updatedAt = 0;
  std::optional<std::string> installedAs;
};

// The file-name prefix of an organization's keys, from its slug ("org" when nothing is left).
std::string org_key_file_prefix(std::string_view slug);
std::vector<OrgKeyEntry> org_keys_list(const std::filesystem::path& home, std::string_view slug,
                                       const OrgItems& items);
Json org_key_entries_to_json(const std::vector<OrgKeyEntry>& entries);

asio::awaitable<Result<Json>> org_keys(OrgEnginePtr engine, std::string org_id);
asio::awaitable<Result<Json>> org_key_add(OrgEnginePtr engine, std::string org_id, std::string key_name);
asio::awaitable<Result<Json>> org_key_remove(OrgEnginePtr engine, std::string org_id, std::string item_id);
asio::awaitable<Result<Json>> org_key_install(OrgEnginePtr engine, std::string org_id, std::string item_id);

}  // namespace tv
