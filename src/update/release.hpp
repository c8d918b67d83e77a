#pragma once
// The release an update manifest describes, as the updater reads it:
//   {"version": "0.3.0", "notes": "...", "pubDate": "2026-01-01T01:00:00+03:00",
//    "platforms": {"linux-x86_64-appimage": {"url": "...", "signature": "..."}, ...}}
// or, with one download for every platform, "url" and "signature" in place of "platforms".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/updater_error.hpp"
#include "update/version.hpp"

namespace tv {

struct ReleaseEntry {
  std::string url;
  std::string signature;
};

struct Release {
  std::string version;  // as written
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::int64_t> published_ms;  // UTC milliseconds since the epoch
  std::optional<ReleaseEntry> everywhere;     // one download for every platform
  std::vector<std::pair<std::string, ReleaseEntry>> platforms;

  const ReleaseEntry* entry(std::string_view key) const;
};

// Kind InvalidManifest when the text is not the JSON of a release.
UpdaterResult<Release> release_parse(std::string_view text);

}  // namespace tv
