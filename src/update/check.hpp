#pragma once
// The update check: asks the service's manifest for a newer release, decides whether this copy
// may install it by itself, and answers UpdateInfo.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/result.hpp"
#include "app/url.hpp"
#include "update/release.hpp"
#include "update/state.hpp"

namespace tv {

struct CheckOutcome {
  std::optional<UpdateCandidate> candidate;  // an update this copy may install
  bool available = false;
  Json info;  // UpdateInfo
};

// update_check: runs on the blocking pool (HTTP and the package-tool query block). It does not
// touch the pending slot.
Result<CheckOutcome> update_check(const Url& server, UpdateState& state);

// The manifest's address on the server; kind notSupported for a server that is not https.
Result<std::string> update_manifest_url(const Url& server);
// A download address must lie on the server, under /downloads/desktop/, in plain segments.
bool update_download_url_allowed(std::string_view url, const Url& server);
// `latest` of UpdateInfo; kind other when the release's version is not a short plain text.
Result<Json> update_latest_json(const Release& release);
// RFC 3339 in UTC with whole seconds; none outside the years 0 to 9999.
std::optional<std::string> update_utc_text(std::int64_t ms);

// "linux-x86_64" on this build.
std::string update_platform_key();

}  // namespace tv
