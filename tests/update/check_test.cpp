// app_check_update against the test service's update.json.
#include "update/update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;
using tvtest::kInstallerKey;
using tvtest::kPackagePath;

// Each test puts a manifest on the test service, runs a check and looks at two results: the JSON
// answer, and the pending slot in `state`, which holds the update to install. The slot is filled
// only when a release is newer and this copy can install it by itself. Tests change the inputs,
// the configuration or the server before a check to steer the decision. The slot outlives a check,
// so the order of checks within a test matters.
class UpdateCheck : public tvtest::UpdateFlow {
 protected:
  Json ok_check() {
    tv::Answer a = check();
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  // One entry for the installer this copy uses and one for another kind, so the check has to pick
  // by key.
  Json platforms(const std::string& path = kPackagePath) const {
    return {{kInstallerKey, entry(path, "c2ln")}, {"linux-x86_64-deb", entry(path, "c2ln")}};
  }
};

TEST_F(UpdateCheck, NewerReleaseForThisCopy) {
  publish();
  Json info = ok_check();
  // The time differs on each run, so it is tested alone and removed before the exact comparison.
  const std::int64_t checked = info["checkedAt"];
  EXPECT_GT(checked, 1700000000000);
  info.erase("checkedAt");
  EXPECT_EQ(info, Json::parse(R"({"current": "0.2.0",
    "latest": {"version": "0.3.0", "name": "Tessivar 0.3.0", "notes": "What's new", "publishedAt": "2025-12-31T22:00:00Z"},
    "available": true, "installKind": "auto", "manualReason": null})"));
  // The order of the keys is checked too: sorted by name, "available" would come first.
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "latest", "available", "installKind", "manualReason"}));
  auto pending = state->peek_pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->update.version, "0.3.0");
  // The slot also keeps which server offered the update, as a parsed and serialized URL, so the
  // expected value goes through the same parser.
  EXPECT_EQ(pending->server_url, tv::parse_http_url(service.url())->serialize());
}

TEST_F(UpdateCheck, DecisionTable) {
  // `available` and `has_latest` differ on purpose: an older release is still reported as latest,
  // while a manifest without this installer's key gives null. A pre-release sorts below its
  // release, so 0.2.0-beta.1 is no update for 0.2.0 but 0.2.1-beta.1 is. A newer release with a
  // download address that is not accepted stays available, but by hand and with nothing kept.
  struct Case {
    const char* what;
    std::string manifest;
    bool available;
    bool has_latest;
    std::string kind;
    bool kept;
  } cases[] = {
      {"older release", manifest("0.1.9", platforms()), false, true, "auto", false},
      {"same version", manifest("0.2.0", platforms()), false, true, "auto", false},
      {"pre-release of the running version", manifest("0.2.0-beta.1", platforms()), false, true, "auto", false},
      {"pre-release of the next version", manifest("0.2.1-beta.1", platforms()), true, true, "auto", true},
      {"one download for every platform",
       Json{{"version", "0.3.0"}, {"url", service.url() + kPackagePath}, {"signature", "c2ln"}}.dump(), false,
       false, "auto", false},
      {"no entry for this installer", manifest("0.3.0", {{"linux-x86_64-deb", entry(kPackagePath, "c2ln")}}), false,
       false, "auto", false},
      {"only the platform key", manifest("0.3.0", {{"linux-x86_64", entry(kPackagePath, "c2ln")}}), false, false,
       "auto", false},
      {"download on another host",
       manifest("0.3.0", {{kInstallerKey, {{"url", "https://cdn.example/downloads/desktop/x.AppImage"}, {"signature", "c2ln"}}}}),
       true, true, "manual/unsupported", false},
      {"download with a query", manifest("0.3.0", platforms(kPackagePath + "?x=1")), true, true, "manual/unsupported", false},
      {"download with //", manifest("0.3.0", platforms("/downloads/desktop//x.AppImage")), true, true,
       "manual/unsupported", false},
      {"download with ..", manifest("0.3.0", platforms("/downloads/desktop/a/../x.AppImage")), true, true,
       "manual/unsupported", false},
      {"download path too long", manifest("0.3.0", platforms("/downloads/desktop/" + std::string(500, 'a'))), true,
       true, "manual/unsupported", false},
  };
  for (const Case& c : cases) {
    service.set_manifest(200, c.manifest);
    // Filled before every case, so an empty slot afterwards shows that the check cleared an
    // earlier update, not just that it added none.
    state->put_pending(tv::PendingUpdate{{"9.9.9", {}, "u", "s", ""}, "x"});
    Json info = ok_check();
    EXPECT_EQ(info["available"], c.available) << c.what;
    EXPECT_EQ(!info["latest"].is_null(), c.has_latest) << c.what;
    // The reason is null for "auto" and get<std::string>() would throw on it, so it is read only
    // for a manual kind.
    const std::string kind = info["installKind"] == "auto" ? "auto" : "manual/" + info["manualReason"].get<std::string>();
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_EQ(state->peek_pending().has_value(), c.kept) << c.what;
  }
}

TEST_F(UpdateCheck, PacmanOwnedCopyIsUpdatedByHand) {
  publish();
  state->inputs.executable = "/usr/bin/tessivar";
  // The package's file list has no leading slash: usr/bin/tessivar stands for the executable
  // /usr/bin/tessivar set above.
  tvtest::write_text(root / "system/var/lib/pacman/local/tessivar-bin-0.2.0-1/files", "%FILES%\nusr/bin/tessivar\n");
  Json info = ok_check();
  EXPECT_EQ(info["available"], true);
  EXPECT_EQ(info["installKind"], "manual");
  EXPECT_EQ(info["manualReason"], "pacman");
  EXPECT_EQ(info["latest"]["version"], "0.3.0");
  // The release is available, yet nothing is kept to install, because the package manager owns the
  // files.
  EXPECT_FALSE(state->peek_pending());
}

TEST_F(UpdateCheck, CopiesThatCannotUpdateThemselves) {
  publish();
  state->inputs.appimage.reset();  // an AppImage build started from its unpacked folder
  Json info = ok_check();
  EXPECT_EQ(info["installKind"], "manual");
  EXPECT_EQ(info["manualReason"], "unsupported");
  EXPECT_EQ(info["available"], true);
  // The AppImage path is still unset here; taking away the bundle kind as well leads to the same
  // reason.
  state->inputs.bundle = tv::BundleKind::None;
  info = ok_check();
  EXPECT_EQ(info["manualReason"], "unsupported");
  EXPECT_FALSE(state->peek_pending());
}

TEST_F(UpdateCheck, ManifestStatuses) {
  // A 404 is a valid answer meaning no release, so the check succeeds with a null latest. A 503 is
  // a failure, and its code goes into the message.
  service.set_manifest(404, "not here");
  Json info = ok_check();
  EXPECT_TRUE(info["latest"].is_null());
  EXPECT_EQ(info["available"], false);
  EXPECT_EQ(info["installKind"], "auto");
  service.set_manifest(503, "");
  tv::Answer a = check();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, (Json{{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: HTTP 503"}}));
  // A failed check leaves the pending slot as it was.
  publish();
  ASSERT_TRUE(check().ok);
  ASSERT_TRUE(state->peek_pending());
  service.set_manifest(503, "");
  EXPECT_FALSE(check().ok);
  EXPECT_TRUE(state->peek_pending());
}

TEST_F(UpdateCheck, BadManifests) {
  // All but the last body fail as manifests, among them one that repeats "version", which is
  // refused rather than settled by taking one of the two. The last has a well-formed version of 76
  // characters and gets an error of its own.
  struct Case {
    std::string body;
    Json record;
  } cases[] = {
      {"not json", {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: the server has no valid update manifest"}}},
      {R"({"version": "0.3.0"})", {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: the server has no valid update manifest"}}},
      {R"({"version": "three", "url": "x", "signature": "y"})", {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: the server has no valid update manifest"}}},
      {R"({"version": "0.3.0", "version": "0.4.0", "url": "x", "signature": "y"})", {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: the server has no valid update manifest"}}},
      {manifest("0.3.0", Json::object(), "n", "yesterday"), {{"kind", "serviceUnavailable"}, {"message", "Orvendale is unavailable: the server has no valid update manifest"}}},
      {manifest("1.0.0-" + std::string(70, 'a'), Json{{kInstallerKey, Json{{"url", "x"}, {"signature", "y"}}}}),
       {{"kind", "other"}, {"message", "the server returned an invalid release version"}}},
  };
  for (const Case& c : cases) {
    // Served with status 200, so the error can come only from the body.
    service.set_manifest(200, c.body);
    tv::Answer a = check();
    EXPECT_FALSE(a.ok) << c.body;
    EXPECT_EQ(a.value, c.record) << c.body;
  }
}

TEST_F(UpdateCheck, ReleaseText) {
  service.set_manifest(200, manifest("0.3.0", platforms(), std::string(5000, 'n')));
  EXPECT_EQ(ok_check()["latest"]["notes"], std::string(4000, 'n'));
  // Characters, not bytes: 4000 two-byte letters after trimming.
  std::string cyrillic;
  for (int i = 0; i < 4100; ++i) cyrillic += "ж";
  service.set_manifest(200, manifest("0.3.0", platforms(), " \n" + cyrillic));
  const std::string notes = ok_check()["latest"]["notes"];
  // 4000 letters of two bytes each. Cutting before trimming would spend two places on the space
  // and the newline and leave 3998 letters, 7996 bytes.
  EXPECT_EQ(notes.size(), 8000u);
  service.set_manifest(200, manifest("0.3.0", platforms(), " \t\n "));
  EXPECT_EQ(ok_check()["latest"]["notes"], "");
  // Missing notes become an empty string, but a missing date stays null.
  service.set_manifest(200, manifest("0.3.0", platforms(), nullptr, nullptr));
  Json latest = ok_check()["latest"];
  EXPECT_EQ(latest["notes"], "");
  EXPECT_TRUE(latest["publishedAt"].is_null());
  // In UTC this is 23:30 on the last day of the year before 0000, which a four-digit year cannot
  // show. The date becomes null and the release is still reported, unlike a date that cannot be
  // read.
  service.set_manifest(200, manifest("0.3.0", platforms(), "x", "0000-01-01T00:30:00+01:00"));
  EXPECT_TRUE(ok_check()["latest"]["publishedAt"].is_null());
}

TEST_F(UpdateCheck, TransportFailures) {
  // A certificate the updater does not trust.
  publish();
  // The manifest itself is good, so only the missing certificate authority can fail this check.
  state->config.http.extra_ca_file.reset();
  tv::Answer a = check();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "network") << a.value;
  // Nobody listening.
  use_server("https://127.0.0.1:9");
  a = check();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "serviceUnavailable") << a.value;
  // A plain-http local server cannot be checked at all.
  use_server("http://127.0.0.1:9");
  // The port is the same as above, so the different kind comes from the scheme and not from the
  // connection.
  a = check();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, (Json{{"kind", "notSupported"}, {"message", "updating from a plain http server is not supported yet"}}));
}

}  // namespace
