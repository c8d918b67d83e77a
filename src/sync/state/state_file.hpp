#pragma once
// The per-user sync folder and its state.json: the vault header as last known from the service,
// the sync base of every item, the per-item policies, the auto-sync switch and the time of the
// last finished pass.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/result.hpp"
#include "vault/keys.hpp"

namespace tv {

enum class SyncPolicy : std::uint8_t { Sync, ThisPcOnly, Ask };
std::string_view sync_policy_text(SyncPolicy p);
std::optional<SyncPolicy> sync_policy_from_text(std::string_view text);

// The sync base of one item: what both sides last agreed on.
struct Record {
  std::string kind;  // the record kind's text ("ssh_config", ...)
  std::string name;
  std::int64_t revision = 0;  // the item's revision on the service the base belongs to
  std::string baseHash;
  std::optional<Json> base;  // none for key pairs: key material never lands in state.json
  bool operator==(const Record&) const = default;
};

// A local write about to be made: the record the item has once the file holds it, and the
// record_base_hash of the document written.
struct LocalWriteNote {
  Record record;
  std::string hash;
  bool operator==(const LocalWriteNote&) const = default;
};

struct StateFile {
  std::uint32_t version = 1;
  std::optional<VaultHeader> header;
  bool autoSync = true;
  std::optional<std::int64_t> lastSyncAt;
  std::map<std::string, Record> records;      // item id -> record; std::map keeps byte order
  std::map<std::string, SyncPolicy> policies;  // "{kind}:{name}" -> policy
  // Uploads sent whose answer never came (from the journal, never in state.json): item id -> the
  // record the item has if the service stored it.
  std::map<std::string, Record> pending;
  // Local writes journaled before they were made, of a pass that never saved its outcome (from the
  // journal, never in state.json): item id -> what the item's record becomes if the file holds
  // what was to be written.
  std::map<std::string, LocalWriteNote> writes;
  // Lines of the journal that did not read and were passed over.
  std::size_t journalUnreadable = 0;
  bool operator==(const StateFile&) const = default;
};

struct SyncVaultInfo {
  std::string vaultId;
  std::uint32_t keyVersion = 0;
  std::int64_t createdAt = 0;  // 0 when the header has no valid RFC 3339 time
  bool operator==(const SyncVaultInfo&) const = default;
};

// What the status needs of state.json.
struct SyncSummary {
  std::optional<std::int64_t> lastSyncAt;
  std::optional<SyncVaultInfo> vault;
  bool hasHeader = false;
  bool autoSync = false;
  bool operator==(const SyncSummary&) const = default;
};

// <app data>/sync/<user id>; the id is 1 to 64 of A-Z a-z 0-9 - _ (else invalidName "user id").
// Nothing is created.
Result<std::filesystem::path> sync_user_dir(const std::filesystem::path& app_data, std::string_view user_id);

// The folder's state.json; a missing file gives the defaults. A file that cannot be read is the
// file error; one that does not parse or breaks a field rule is kind `other` "{path}: {why}".
// The journal beside it is folded in.
Result<StateFile> state_file_read(const std::filesystem::path& folder);
// Sets version 1, makes the folder private and replaces state.json atomically (mode 0600); then
// the journal keeps only the pending uploads.
Status state_file_write(const std::filesystem::path& folder, StateFile& state);
SyncSummary state_file_summary(const StateFile& state);
// Replaces the header in memory. A change of vault (ids differ, or a header appears or goes)
// also empties the records and lastSyncAt; policies and autoSync are never touched.
void state_file_set_header(StateFile& state, std::optional<VaultHeader> header);

// "{kind}:{name}", the key of `policies`.
std::string sync_policy_key(std::string_view kind_text, std::string_view name);

// The stored forms (keys in their fixed order); the header's byte fields as padded base64.
Json vault_header_json(const VaultHeader& h);
Json state_file_json(const StateFile& state);
// Readers of the stored forms; the empty text on success, else what did not fit.
std::string vault_header_from_json(const Json& j, VaultHeader& out);
std::string state_file_from_json(const Json& j, StateFile& out);
Json state_record_json(const Record& r);
std::string state_record_from_json(const Json& v, Record& out, std::string_view where);

}  // namespace tv
