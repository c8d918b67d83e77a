#pragma once
// `orgs.json`: what this device pinned per organization on first use (the organization key as
// a commitment, the identity fingerprints of the members it approved), and the member status
// the listing derives from it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tv {

struct OrgKeyPin {
  std::string vaultId;
  std::uint32_t keyVersion = 0;
  std::string commitment;
  bool operator==(const OrgKeyPin&) const = default;
};

struct OrgPin {
  std::optional<OrgKeyPin> key;
  std::map<std::string, std::string> members;  // canonical user id -> pinned fingerprint
  bool operator==(const OrgPin&) const = default;
};

struct OrgPins {
  std::uint32_t version = 0;
  std::map<std::string, OrgPin> orgs;  // canonical organization id -> pins
  bool operator==(const OrgPins&) const = default;
};

// A missing file is empty pins; an unreadable one is kind `other` "{path}: {reader's error}".
Result<OrgPins> org_pins_read(const std::filesystem::path& folder);
Status org_pins_write(const std::filesystem::path& folder, OrgPins pins);
Result<OrgPins> org_pins_parse(std::string_view text, const std::filesystem::path& path);
std::string org_pins_text(const OrgPins& pins);

enum class MemberStatus { New, Known, Changed };
const char* member_status_text(MemberStatus s);

struct PendingMember {
  std::string userId;
  std::string name;
  std::string fingerprint;  // display form
  MemberStatus status = MemberStatus::New;
  std::optional<std::string> oldFingerprint;
};

// None when the member's id is not a UUID or is the account's own.
std::optional<PendingMember> org_member_status(std::string_view own_user_id,
                                               const std::map<std::string, std::string>& pinned,
                                               std::string_view member_user_id, std::string_view member_name,
                                               std::string_view identity_public);

// Canonical lower-case hyphenated UUID text of any standard form (white space around allowed).
std::optional<std::string> uuid_normalize(std::string_view text);
// The first 32 characters in groups of four joined by single spaces.
std::string fingerprint_group4(std::string_view text);

}  // namespace tv
