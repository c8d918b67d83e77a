/*
 * Turns manifest text into a Release and finds the download for a platform key in it. Parsing
 * stops at the first unfit field and answers InvalidManifest with the reason. A Release it returns
 * has a parsed version and uses either the single entry or the platform list, never both, and the
 * lookup relies on that split.
 */
#include "update/release.hpp"

#include "app/clock.hpp"
#include "app/json.hpp"

namespace tv {
namespace {

UpdaterError invalid(std::string why) {
  return {UpdaterErrorKind::InvalidManifest, "the update manifest is not a release: " + std::move(why), false};
}

std::optional<ReleaseEntry> entry_of(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto url = j.find("url");
  auto sig = j.find("signature");
  if (url == j.end() || !url->is_string() || sig == j.end() || !sig->is_string()) return std::nullopt;
  return ReleaseEntry{url->get<std::string>(), sig->get<std::string>()};
}

}  // namespace

// The single entry answers whatever key is asked; otherwise the key must match exactly. The
// pointer leads into this Release and must not outlive it.
const ReleaseEntry* Release::entry(std::string_view key) const {
  if (everywhere) return &*everywhere;
  for (const auto& [k, e] : platforms) {
    if (k == key) return &e;
  }
  return nullptr;
}

UpdaterResult<Release> release_parse(std::string_view text) {
  JsonRead doc = json_read(text);
  if (!doc) return invalid(doc.error);
  const Json& j = *doc.value;
  if (!j.is_object()) return invalid("not an object");
  Release r;
  auto version = j.find("version");
  if (version == j.end() || !version->is_string()) return invalid("no version");
  r.version = version->get<std::string>();
  auto sv = semver_parse(r.version);
  if (!sv) return invalid("the version is not a semantic version");
  r.semver = std::move(*sv);
  // A null is read as absent, here and for the date, while a value of another type rejects the
  // manifest.
  if (auto notes = j.find("notes"); notes != j.end() && !notes->is_null()) {
    if (!notes->is_string()) return invalid("notes are not text");
    r.notes = notes->get<std::string>();
  }
  if (auto date = j.find("pubDate"); date != j.end() && !date->is_null()) {
    if (!date->is_string()) return invalid("the publication date is not text");
    auto ms = parse_rfc3339_ms(date->get<std::string>());
    if (!ms) return invalid("the publication date is not an RFC 3339 date");
    r.published_ms = ms;
  }
  // The key's presence alone selects the form: an empty object parses to a release without
  // entries, and a top-level url is then ignored.
  if (auto platforms = j.find("platforms"); platforms != j.end()) {
    if (!platforms->is_object()) return invalid("platforms are not an object");
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
      auto e = entry_of(it.value());
      // One bad entry fails the whole manifest, even when it belongs to another platform.
      if (!e) return invalid("the platform entry " + it.key() + " has no url and signature");
      r.platforms.emplace_back(it.key(), std::move(*e));
    }
  } else {
    auto e = entry_of(j);
    if (!e) return invalid("no download entries");
    r.everywhere = std::move(e);
  }
  return r;
}

}  // namespace tv
