/*
 * Finds out whether the server offers a newer release and turns that into the JSON answer, with a
 * candidate when this copy may install it by itself. update_check builds the manifest address,
 * hands updater_check a comparator that also records the release it was shown, and then chooses
 * the answer from that record, the install kind and the test of the download address. The record
 * is needed because several answers describe a release for which no candidate came back. The date
 * and text helpers only shape the release for display.
 */
#include "update/check.hpp"

#include "api/client.hpp"
#include "app/build_info.hpp"
#include "app/clock.hpp"
#include "app/text.hpp"

namespace tv {
namespace {

constexpr std::size_t kFallbackLimit = 1 << 20;
// Counted in utf8_next steps by first_scalars, not in bytes.
constexpr std::size_t kNotesLimit = 4000;

// '%' is absent, so an escape such as %2e or %2f is refused instead of being decoded later into a
// dot or a slash.
bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// Unlike a path segment this admits '+', which starts the build part of a semantic version, as in
// 1.2.0+5.
bool is_version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
         c == '-';
}

// The path of a URL as written: after the authority, up to a query or fragment.
std::optional<std::string_view> raw_path(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  const std::size_t path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') return std::string_view();
  rest.remove_prefix(path_start);
  return rest.substr(0, rest.find_first_of("?#"));
}

// The cut falls where utf8_next left the index, so a multi-byte character is not split at the
// limit.
std::string first_scalars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    utf8_next(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// Plain division rounds toward zero, which would put times before 1970 in the wrong second or day:
// -1 / 1000 is 0, while this gives -1. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its year. Traced for z
  // = 0: 719468 gives era 4, doe 135080, yoe 369, doy 306, mp 10, so d = 1, m = 1 and y = 1969,
  // which the last step raises to 1970.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365; the result stays within 0 to
  // 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March (0) to February (11); five months from March span 153 days, which
  // gives the 153 and 5 here.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so their calendar year is one higher.
  if (m <= 2) ++y;
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The reason is dropped for an automatic install, so manualReason is text only when installKind is
// "manual".
Json update_info(const std::optional<Json>& latest, bool available, std::int64_t checked_at, bool automatic,
                 const std::string& reason) {
  Json j = Json::object();
  j["current"] = kVersion;
  j["latest"] = latest ? *latest : Json(nullptr);
  j["available"] = available;
  j["checkedAt"] = checked_at;
  j["installKind"] = automatic ? "auto" : "manual";
  j["manualReason"] = automatic ? Json(nullptr) : Json(reason);
  return j;
}

}  // namespace

std::string update_platform_key() { return "linux-x86_64"; }

Result<std::string> update_manifest_url(const Url& server) {
  auto url = parse_http_url(server.origin() + "/downloads/desktop/update.json");
  if (!url) return AppError::other("invalid update manifest address");
  // Refused before any request is made, since update_check gets its address from here.
  if (url->scheme != "https") return AppError::text(ErrorCode::NotSupported, "updating from a plain http server");
  return url->serialize();
}

bool update_download_url_allowed(std::string_view text, const Url& server) {
  auto url = parse_http_url(text);
  if (!url) return false;
  // Effective ports are compared so that an address spelling out the default port still matches
  // one that leaves it out.
  if (url->scheme != server.scheme || url->host != server.host || url->effective_port() != server.effective_port()) {
    return false;
  }
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return false;
  auto path = raw_path(text);
  // If parsing changed the path in any way the address is refused, so the checks below hold for
  // the text as written and for its parsed form alike.
  if (!path || *path != url->path) return false;
  // 19 is the length of the prefix below; the later size test also refuses the prefix alone.
  if (path->size() < 19 || path->size() > 512) return false;
  constexpr std::string_view prefix = "/downloads/desktop/";
  if (!path->starts_with(prefix) || path->size() == prefix.size()) return false;
  std::string_view rest = path->substr(prefix.size());
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    // Empty segments cover a doubled or trailing slash: "1.2.0/" passes "1.2.0" and then fails on
    // "". Segments made only of dots, such as "..", could climb out of the folder.
    if (seg.empty() || seg.find_first_not_of('.') == std::string_view::npos) return false;
    for (char c : seg) {
      if (!is_segment_char(c)) return false;
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::optional<std::string> update_utc_text(std::int64_t ms) {
  // Both divisions round down, so rem stays within 0 to 86399. For ms = -1, secs and days are -1
  // and rem is 86399, giving 1969-12-31T23:59:59Z.
  const std::int64_t secs = floor_div(ms, 1000);
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t rem = secs - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < 0 || y > 9999) return std::nullopt;
  const auto h = static_cast<unsigned>(rem / 3600), mi = static_cast<unsigned>(rem / 60 % 60),
             se = static_cast<unsigned>(rem % 60);
  char buf[48];
  // The moduli leave these values unchanged and hold each field to two digits.
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned>(y), m % 100, d % 100,
                h % 100, mi % 100, se % 100);
  return std::string(buf);
}

Result<Json> update_latest_json(const Release& release) {
  const std::string& v = release.version;
  // Checked first because the version also becomes part of the displayed name; the limit is 64
  // bytes.
  bool ok = !v.empty() && v.size() <= 64;
  for (char c : v) ok = ok && is_version_char(c);
  if (!ok) return AppError::other("the server returned an invalid release version");
  Json j = Json::object();
  j["version"] = v;
  j["name"] = std::string(kProductName) + " " + v;
  j["notes"] = release.notes ? first_scalars(trim_unicode(*release.notes), kNotesLimit) : std::string();
  // Null both when the release has no date and when its year cannot be written with four digits.
  j["publishedAt"] = release.published_ms ? optional_text(update_utc_text(*release.published_ms)) : Json(nullptr);
  return j;
}

Result<CheckOutcome> update_check(const Url& server, UpdateState& state) {
  TV_TRY(std::string manifest, update_manifest_url(server));
  // Dereferenced without a test, so kVersion must be a valid semantic version.
  const SemVer current = *semver_parse(kVersion);
  std::optional<Release> seen;  // the release the comparator saw, private to this check
  // Records the release before judging it, so seen is filled even when the release is not newer.
  auto is_update = [&](const Release& r) {
    seen = r;
    return semver_compare(r.semver, current) > 0;
  };

  const InstallInputs& in = state.inputs;
  const std::string platform = update_platform_key();
  const std::string installer = platform + "-" + std::string(installer_name(in.bundle));
  std::vector<std::string> targets;
  if (in.bundle != BundleKind::None) targets.push_back(installer);
  targets.push_back(platform);

  std::optional<UpdateCandidate> candidate;
  auto checked = updater_check(state.config, manifest, targets, is_update);
  if (checked) {
    candidate = std::move(*checked);
  } else {
    const UpdaterError& e = checked.error();
    if (e.kind == UpdaterErrorKind::ReleaseNotFound) {
      // Asked once more the way the service's own client asks, so that its errors are those of
      // any other request to the service; every status but 5xx means no release.
      ApiHttpRequest again;
      again.url = manifest;
      again.headers.push_back("Accept: application/json");
      again.limit = kFallbackLimit;
      ApiHttpOutcome got = updater_request(state.config.http, std::move(again));
      if (!got.response) return api_send_error(got.failure);
      // Forgetting the release leads to the "no update" answer below instead of an error.
      seen.reset();
    } else if ((e.kind == UpdaterErrorKind::TargetNotFound || e.kind == UpdaterErrorKind::TargetsNotFound) && seen) {
      // The release is known; it only has no download for this platform.
    } else {
      return update_error(e);
    }
  }

  const InstallKind kind = install_kind_decide(in, state.pacman_owned());
  const std::int64_t checked_at = now_ms();
  CheckOutcome out;
  // Moves out and candidate away, so it may be called only once per check.
  auto answer = [&](std::optional<Json> latest, bool available, bool automatic, const std::string& reason,
                    bool keep) -> Result<CheckOutcome> {
    out.available = available;
    out.info = update_info(latest, available, checked_at, automatic, reason);
    if (keep) out.candidate = std::move(candidate);
    return std::move(out);
  };

  if (!seen) return answer(std::nullopt, false, kind.automatic, kind.reason, false);
  const bool newer = semver_compare(seen->semver, current) > 0;
  // A copy that cannot update itself still learns of the release, whether or not it is newer,
  // together with the reason.
  if (!kind.automatic) {
    TV_TRY(Json latest, update_latest_json(*seen));
    return answer(latest, newer, false, kind.reason, false);
  }
  if (seen->everywhere) return answer(std::nullopt, false, true, "", false);
  bool has_installer = false;
  // Only the installer's own key counts: a release listing just the plain platform key is answered
  // as no update, with latest null.
  for (const auto& [key, entry] : seen->platforms) has_installer = has_installer || key == installer;
  if (!has_installer) return answer(std::nullopt, false, true, "", false);
  TV_TRY(Json latest, update_latest_json(*seen));
  if (!newer) return answer(latest, false, true, "", false);
  // The release is newer but has no acceptable download, so the user is told of it as a manual
  // update and no candidate is kept.
  if (!candidate || !update_download_url_allowed(candidate->url, server)) {
    return answer(latest, true, false, "unsupported", false);
  }
  return answer(latest, true, true, "", true);
}

}  // namespace tv
