// The self-update's pure rules: versions, download addresses, dates, the error table and the
// progress cadence.
#include <gtest/gtest.h>

#include "app/url.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/updater_error.hpp"
#include "update/version.hpp"

namespace {

using tv::Json;

// Both texts must be valid versions, because the parse results are dereferenced unchecked. Callers
// look at the sign of the result, not its size.
int cmp(const char* a, const char* b) { return tv::semver_compare(*tv::semver_parse(a), *tv::semver_parse(b)); }

TEST(UpdateVersion, OrderAndParsing) {
  EXPECT_LT(cmp("1.2.0-beta.1", "1.2.0"), 0);
  EXPECT_GT(cmp("1.2.1-beta.1", "1.2.0"), 0);
  // Numbers compare as numbers: 2 is below 10, while a text comparison would put 0.10.0 first. The
  // same holds for beta.2 and beta.11 below.
  EXPECT_LT(cmp("0.2.0", "0.10.0"), 0);
  EXPECT_LT(cmp("1.0.0-alpha", "1.0.0-alpha.1"), 0);
  // A numeric identifier ranks below a textual one, and in the line above the shorter list ranks
  // below the longer one it begins.
  EXPECT_LT(cmp("1.0.0-alpha.1", "1.0.0-alpha.beta"), 0);
  EXPECT_LT(cmp("1.0.0-beta.2", "1.0.0-beta.11"), 0);
  EXPECT_LT(cmp("1.0.0-rc.1", "1.0.0"), 0);
  // Build metadata takes no part in the order, so these two count as equal although their texts
  // differ.
  EXPECT_EQ(cmp("1.0.0+build.1", "1.0.0+build.2"), 0);
  EXPECT_EQ(cmp("0.2.0", "0.2.0"), 0);
  // Exactly three numbers are needed, without leading zeros, prefix or surrounding spaces. A
  // pre-release or build part, once begun, may not be empty or hold an empty identifier, and a
  // numeric pre-release identifier such as 01 may not start with zero.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.x",
                          "1.2.3-a..b", " 1.2.3", "1.2.3-é"}) {
    EXPECT_FALSE(tv::semver_parse(bad)) << bad;
  }
  // The text keeps the build part, though comparing ignores it.
  EXPECT_EQ(tv::semver_parse("1.2.3-rc.1+sha.5")->text(), "1.2.3-rc.1+sha.5");
}

TEST(UpdateCheckRules, DownloadAddresses) {
  // The port is part of the server's identity: the same host without 8443 is refused below, while
  // a host differing only in letter case is accepted.
  const tv::Url server = *tv::parse_http_url("https://orvendale.example:8443");
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://orvendale.example:8443/downloads/desktop/0.3.0/Tessivar.AppImage", true},
      {"https://ORVENDALE.example:8443/downloads/desktop/Tessivar_0.3.0-x86_64.AppImage", true},
      {"https://other.example:8443/downloads/desktop/x.AppImage", false},
      {"https://orvendale.example/downloads/desktop/x.AppImage", false},
      {"http://orvendale.example:8443/downloads/desktop/x.AppImage", false},
      {"https://u@orvendale.example:8443/downloads/desktop/x.AppImage", false},
      {"https://u:p@orvendale.example:8443/downloads/desktop/x.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/x.AppImage?sig=1", false},
      {"https://orvendale.example:8443/downloads/desktop/x.AppImage?", false},
      {"https://orvendale.example:8443/downloads/desktop/x.AppImage#f", false},
      {"https://orvendale.example:8443/downloads/desktop//x.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/../x.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/a/../x.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/a/%2e%2e/x.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/./x.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/x y.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/x%20y.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/", false},
      {"https://orvendale.example:8443/downloads/desktop", false},
      {"https://orvendale.example:8443/downloads/other/x.AppImage", false},
      {"https://orvendale.example:8443/downloads/desktop/" + std::string(493, 'a'), true},
      {"https://orvendale.example:8443/downloads/desktop/" + std::string(494, 'a'), false},
      {"https://orvendale.example:8443/downloads/desktop\\x.AppImage", false},
      {"not a url", false},
  };
  // The two long entries probe the length limit. The path up to the file name is 19 characters, so
  // 493 more make 512, which is accepted, and 494 make 513, which is refused.
  for (const Case& c : cases) EXPECT_EQ(tv::update_download_url_allowed(c.url, server), c.ok) << c.url;
}

TEST(UpdateCheckRules, ManifestAddress) {
  EXPECT_EQ(*tv::update_manifest_url(*tv::parse_http_url("https://orvendale.example")),
            "https://orvendale.example/downloads/desktop/update.json");
  // A port in the server address has to survive into the manifest address.
  EXPECT_EQ(*tv::update_manifest_url(*tv::parse_http_url("https://127.0.0.1:9443")),
            "https://127.0.0.1:9443/downloads/desktop/update.json");
  // Plain http is refused even for localhost, before any request is made.
  auto plain = tv::update_manifest_url(*tv::parse_http_url("http://localhost:8080"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(tv::error_to_ui(plain.error()),
            (Json{{"kind", "notSupported"}, {"message", "updating from a plain http server is not supported yet"}}));
}

TEST(UpdateCheckRules, UtcDates) {
  EXPECT_EQ(tv::update_utc_text(0), "1970-01-01T00:00:00Z");
  // Input is in milliseconds and the text in whole seconds, so the trailing 999 is dropped rather
  // than rounded up to 23:00:01.
  EXPECT_EQ(tv::update_utc_text(1767222000999), "2025-12-31T23:00:00Z");
  EXPECT_EQ(tv::update_utc_text(-62167219200000), "0000-01-01T00:00:00Z");
  // One second before year 0000. The text has room for four year digits, so instants outside 0000
  // to 9999 give no text.
  EXPECT_FALSE(tv::update_utc_text(-62167219201000));
  EXPECT_EQ(tv::update_utc_text(253402300799000), "9999-12-31T23:59:59Z");
  EXPECT_FALSE(tv::update_utc_text(253402300800000));
  // Rounds down, not toward zero: -1 ms belongs to second -1, whereas plain integer division would
  // give 0 and the text of 1970.
  EXPECT_EQ(tv::update_utc_text(-1), "1969-12-31T23:59:59Z");
}

TEST(UpdateErrors, UpdaterErrorsMapToTheProgramsKinds) {
  using K = tv::UpdaterErrorKind;
  struct Case {
    tv::UpdaterError e;
    Json record;
  } cases[] = {
      {{K::InvalidManifest, "x"}, {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: the server has no valid update manifest"}}},
      {{K::ReleaseNotFound, "x"}, {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: the server has no valid update manifest"}}},
      {{K::HttpDecode, "x"}, {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: the server has no valid update manifest"}}},
      {{K::Http, "Couldn't connect to server", true}, {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: Couldn't connect to server"}}},
      {{K::Http, "SSL peer certificate was not OK", false}, {{"kind", "network"}, {"message", "network error: SSL peer certificate was not OK"}}},
      {{K::TargetNotFound, "x"}, {{"kind", "notSupported"}, {"message", "installing this update automatically is not supported yet"}}},
      {{K::TargetsNotFound, "x"}, {{"kind", "notSupported"}, {"message", "installing this update automatically is not supported yet"}}},
      {{K::UnsupportedArch, "x"}, {{"kind", "notSupported"}, {"message", "installing this update automatically is not supported yet"}}},
      {{K::InsecureTransport, "x"}, {{"kind", "notSupported"}, {"message", "updating from a plain http server is not supported yet"}}},
      {{K::DownloadFailed, "the download answered HTTP 404"}, {{"kind", "network"}, {"message", "network error: the download answered HTTP 404"}}},
      {{K::SignatureVerify, "bad"}, {{"kind", "updateSignature"}, {"message", "the update signature is invalid: bad"}}},
      {{K::SignatureOtherVersion, "v"}, {{"kind", "updateSignature"}, {"message", "the update signature is invalid: v"}}},
      {{K::SignatureDecode, "d"}, {{"kind", "updateSignature"}, {"message", "the update signature is invalid: d"}}},
      {{K::AuthCancelled, ""}, {{"kind", "cancelled"}, {"message", "cancelled by the user"}}},
      {{K::Other, "disk"}, {{"kind", "updateFailed"}, {"message", "the update could not be installed: disk"}}},
  };
  // Where the detail is "x", the expected message does not contain it, so those kinds use fixed
  // wording. The two Http cases differ in the flag: true makes the service unavailable, false
  // makes it a network error.
  for (const Case& c : cases) EXPECT_EQ(tv::error_to_ui(tv::update_error(c.e)), c.record) << c.record.dump();
}

TEST(UpdateProgress, Cadence) {
  using namespace std::chrono_literals;
  tv::UpdateProgressTracker t;
  // The tracker takes the time as an argument, so the test steps through offsets from t0 without
  // sleeping.
  const auto t0 = tv::UpdateProgressTracker::Clock::time_point{} + 1h;
  auto first = t.on_chunk(100, 1000, t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Json{{"stage", "downloading"}, {"downloaded", 100}, {"total", 1000}}));
  // Only 50 ms after the last message, so nothing is sent, but the 100 bytes must still be
  // counted.
  EXPECT_FALSE(t.on_chunk(100, 1000, t0 + 50ms));
  auto later = t.on_chunk(100, 1000, t0 + 100ms);
  ASSERT_TRUE(later);
  // The third chunk arrives 100 ms after the first message and reports all 3 x 100 bytes,
  // including those of the silent one.
  EXPECT_EQ((*later)["downloaded"], 300);
  // The completing chunk is sent even right after the previous message, and only once.
  auto done = t.on_chunk(700, 1000, t0 + 110ms);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["downloaded"], 1000);
  // More bytes than announced: the length is no longer reported.
  auto over = t.on_chunk(10, 1000, t0 + 300ms);
  ASSERT_TRUE(over);
  // 1000 + 10 bytes exceed the announced 1000, and a total below the downloaded count would make
  // no sense as progress.
  EXPECT_TRUE((*over)["total"].is_null());

  tv::UpdateProgressTracker unknown;
  EXPECT_TRUE((*unknown.on_chunk(5, std::nullopt, t0))["total"].is_null());
  // An announced length of 0 also yields null, here with 10 bytes already counted.
  EXPECT_TRUE((*unknown.on_chunk(5, 0, t0 + 1s))["total"].is_null());
  EXPECT_EQ(tv::UpdateProgressTracker::installing(), (Json{{"stage", "installing"}, {"downloaded", 0}, {"total", nullptr}}));

  tv::UpdateProgressTracker huge;
  (void)huge.on_chunk(UINT64_MAX - 1, std::nullopt, t0);
  // The sum stops at the largest value; wrapping around would give 8. The second call comes a full
  // second later so that a message is due and can be dereferenced.
  EXPECT_EQ((*huge.on_chunk(10, std::nullopt, t0 + 1s))["downloaded"], UINT64_MAX);
}

}  // namespace
