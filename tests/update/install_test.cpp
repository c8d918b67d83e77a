// app_install_update of an AppImage against the test service: progress, signature faults,
// resumed downloads, the single-install guard, restoring the old program.
#include "update/update_fixture.hpp"

#include <future>

#include "update/updater.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;
using tvtest::kInstallerKey;
using tvtest::kPackagePath;
using tvtest::read_text;

// Only the status differs from a default fault, so a failure in such a case comes from the HTTP
// answer and not from a cut or stalled body.
tvpeers::DownloadFault answering(int status) {
  tvpeers::DownloadFault f;
  f.status = status;
  return f;
}

// Announces a body length that need not match the bytes sent. The package is 300020 bytes, so
// announcing 400000 leaves the client 99980 bytes short.
tvpeers::DownloadFault announcing(std::size_t length) {
  tvpeers::DownloadFault f;
  f.announce = length;
  return f;
}

// Adds two helpers to the shared fixture, which starts the service, installs the old program and
// catches restart and exit instead of performing them.
class UpdateInstall : public tvtest::UpdateFlow {
 protected:
  // Checks content, mode and folder together, since an install could restore the bytes yet lose
  // the execute permission or leave a temporary copy behind. Only the program's own folder is
  // listed, so a partial download under the data folder does not count as a stray.
  void expect_untouched() {
    EXPECT_EQ(read_text(appimage), old_program);
    EXPECT_EQ(tvtest::file_mode(appimage), 0755u);
    EXPECT_EQ(strays(), std::vector<std::string>{});
  }
  // The path is derived from the update in the slot, so an update must be pending and it must
  // still be the one that was downloaded. A test that overwrites the slot has to take the path
  // beforehand.
  fs::path partial() const {
    auto pending = state->peek_pending();
    return tv::updater_partial_path(data / "update", pending->update);
  }
};

TEST_F(UpdateInstall, DownloadsVerifiesReplacesAndRestarts) {
  publish();
  ASSERT_TRUE(check().ok);
  // Counted after the check, so an unchanged number later shows that the install fetched no
  // manifest of its own.
  const int manifests = service.manifest_requests();
  tvtest::RecordingChannel progress;
  tv::Answer a = install(progress);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(exited);
  EXPECT_EQ(service.manifest_requests(), manifests);  // the stored update was used
  EXPECT_EQ(read_text(appimage), package);
  EXPECT_EQ(tvtest::file_mode(appimage), 0755u);
  EXPECT_EQ(strays(), std::vector<std::string>{});
  ASSERT_EQ(relaunched.size(), 1u);
  EXPECT_EQ(relaunched[0], fs::canonical(appimage));
  // The finished download must not stay in the work folder, where it would take up space after the
  // program was replaced.
  EXPECT_TRUE(fs::is_empty(data / "update"));

  auto m = progress.messages();
  ASSERT_GE(m.size(), 3u);
  // The opening message goes out before the length is known, hence the null total even though this
  // server announces one.
  EXPECT_EQ(m.front(), (Json{{"stage", "downloading"}, {"downloaded", 0}, {"total", nullptr}}));
  EXPECT_EQ(m.back(), (Json{{"stage", "installing"}, {"downloaded", 0}, {"total", nullptr}}));
  EXPECT_EQ(m[m.size() - 2], (Json{{"stage", "downloading"}, {"downloaded", package.size()}, {"total", package.size()}}));
  std::uint64_t last = 0;
  // The loop leaves out both ends: the first message has no total, and the last one, for
  // installing, falls back to 0 downloaded and would break the rising order.
  for (std::size_t i = 1; i + 1 < m.size(); ++i) {
    EXPECT_GE(m[i]["downloaded"].get<std::uint64_t>(), last);
    last = m[i]["downloaded"];
    EXPECT_EQ(m[i]["total"], package.size());
  }
  EXPECT_FALSE(state->installing);
}

TEST_F(UpdateInstall, WithoutAnnouncedLengthTotalStaysNull) {
  tvpeers::DownloadFault fault;
  fault.no_length = true;
  publish(std::nullopt, fault);
  tvtest::RecordingChannel progress;
  // No check runs first, so the install has to find the release itself.
  ASSERT_TRUE(install(progress).ok);
  for (const Json& m : progress.messages()) EXPECT_TRUE(m["total"].is_null()) << m;
  EXPECT_EQ(read_text(appimage), package);
}

TEST_F(UpdateInstall, SignatureFaultsLeaveTheProgramAndKeepTheUpdate) {
  // A second key pair gives a well-formed signature that the configured public key must refuse.
  tvtest::UpdateSigner stranger;
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
  } cases[] = {
      {"tampered download", signer.sign(package, tvtest::UpdateSigner::comment_for("0.3.0")), package + "evil"},
      {"signed by another key", stranger.sign(package, tvtest::UpdateSigner::comment_for("0.3.0")), package},
      {"signed for another version", signer.sign(package, tvtest::UpdateSigner::comment_for("0.2.9")), package},
      {"signature not base64", "%%%", package},
  };
  for (const Case& c : cases) {
    publish(c.signature);
    // Must follow publish, which serves the genuine package again and would undo the tampering.
    // The check below then stores this case's signature in the slot.
    service.set_file(kPackagePath, c.served);
    ASSERT_TRUE(check().ok) << c.what;
    tvtest::RecordingChannel progress;
    tv::Answer a = install(progress);
    ASSERT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.value["kind"], "updateSignature") << c.what << a.value;
    expect_untouched();
    // Checked beside the files, because a refused update must not end the running program either.
    EXPECT_FALSE(exited);
    EXPECT_TRUE(state->peek_pending()) << c.what;
    EXPECT_FALSE(fs::exists(partial())) << c.what;  // never resumed from
    EXPECT_FALSE(state->installing);
  }
}

TEST_F(UpdateInstall, RetryAfterASignatureFailureUsesTheStoredUpdate) {
  publish();
  service.set_file(kPackagePath, package + "evil");
  ASSERT_TRUE(check().ok);
  const int manifests = service.manifest_requests();
  tvtest::RecordingChannel first;
  EXPECT_EQ(install(first).value["kind"], "updateSignature");
  // Only the served file changes. The signature in the slot was made over the plain package, so
  // the stored update now verifies without another check.
  service.set_file(kPackagePath, package);
  tvtest::RecordingChannel second;
  ASSERT_TRUE(install(second).ok);
  EXPECT_EQ(service.manifest_requests(), manifests);
  EXPECT_EQ(read_text(appimage), package);
}

TEST_F(UpdateInstall, CutDownloadResumesWhereItStopped) {
  tvpeers::DownloadFault cut;
  // The connection ends after 100000 of the 300020 bytes, so the error is a network one and the
  // bytes received stay on disk.
  cut.cut_after = 100000;
  publish(std::nullopt, cut);
  ASSERT_TRUE(check().ok);
  tvtest::RecordingChannel first;
  tv::Answer a = install(first);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "network") << a.value;
  expect_untouched();
  ASSERT_TRUE(fs::exists(partial()));
  EXPECT_EQ(fs::file_size(partial()), 100000u);

  service.set_fault(kPackagePath, {});
  tvtest::RecordingChannel second;
  a = install(second);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(read_text(appimage), package);
  // The first request carries no range. The second starts at offset 100000, which is the first
  // missing byte because offsets count from 0 and bytes 0 to 99999 are already held.
  EXPECT_EQ(service.ranges(kPackagePath), (std::vector<std::string>{"", "bytes=100000-"}));
  // The resumed download reports what it already had, against the whole length.
  auto m = second.messages();
  ASSERT_GE(m.size(), 2u);
  // The total is the full 300020 bytes, not the 220020 that the second answer still has to
  // deliver.
  EXPECT_EQ(m[1], (Json{{"stage", "downloading"}, {"downloaded", 100000}, {"total", package.size()}}));
}

TEST_F(UpdateInstall, ServersThatDoNotResume) {
  // Each pass first cuts a download at 50000 bytes to get a partial file, then lets the server
  // mishandle the request for the rest: first by ignoring the range, then by answering with a
  // different one.
  for (bool wrong_range : {false, true}) {
    tvpeers::DownloadFault cut;
    cut.cut_after = 50000;
    publish(std::nullopt, cut);
    ASSERT_TRUE(check().ok);
    tvtest::RecordingChannel first;
    ASSERT_FALSE(install(first).ok);
    tvpeers::DownloadFault odd;
    odd.ignore_range = !wrong_range;
    odd.wrong_range = wrong_range;
    service.set_fault(kPackagePath, odd);
    tvtest::RecordingChannel second;
    tv::Answer a = install(second);
    if (!wrong_range) {
      // The whole file again: it replaces the partial one.
      ASSERT_TRUE(a.ok) << a.value.dump();
      EXPECT_EQ(read_text(appimage), package);
      // The first pass really installed the package, so the old program has to be put back or the
      // untouched check of the second pass would compare against the new one.
      tvtest::write_text(appimage, old_program);
      exited = false;
    } else {
      // A range other than the one asked for is refused and the partial file dropped.
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.value["kind"], "network");
      expect_untouched();
      EXPECT_FALSE(fs::exists(partial()));
    }
  }
}

// Each fault must end as a network error with the program unchanged and the update still in the
// slot for another try.
TEST_F(UpdateInstall, DownloadFaults) {
  struct Case {
    const char* what;
    tvpeers::DownloadFault fault;
    std::string kind;
  } cases[] = {
      {"not found", answering(404), "network"},
      {"server error", answering(500), "network"},
      {"announced more than sent", announcing(400000), "network"},
  };
  for (const Case& c : cases) {
    publish(std::nullopt, c.fault);
    ASSERT_TRUE(check().ok);
    tvtest::RecordingChannel progress;
    tv::Answer a = install(progress);
    ASSERT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.value["kind"], c.kind) << c.what << a.value;
    expect_untouched();
    EXPECT_TRUE(state->peek_pending()) << c.what;
  }
  // The table compares kinds only, so one case is repeated here for the whole record, including
  // the HTTP status in the message.
  publish(std::nullopt, answering(404));
  ASSERT_TRUE(check().ok);
  tvtest::RecordingChannel progress;
  EXPECT_EQ(install(progress).value,
            (Json{{"kind", "network"}, {"message", "network error: the download answered HTTP 404"}}));
}

TEST_F(UpdateInstall, NothingToInstall) {
  // The offered release is not newer than the running program, so the install's own check finds
  // nothing and no download starts.
  service.set_manifest(200, manifest("0.1.0", {{kInstallerKey, entry(kPackagePath, "c2ln")}}));
  tvtest::RecordingChannel progress;
  EXPECT_EQ(install(progress).value,
            (Json{{"kind", "updateFailed"}, {"message", "the update could not be installed: there is no update to install"}}));
  // A newer release whose download lies elsewhere is for the user to install.
  service.set_manifest(200, manifest("0.3.0", {{kInstallerKey, {{"url", "https://cdn.example/downloads/desktop/x"}, {"signature", "c2ln"}}}}));
  EXPECT_EQ(install(progress).value,
            (Json{{"kind", "notSupported"}, {"message", "installing this update automatically is not supported yet"}}));
  // One channel served both installs, so this shows that neither reported progress before it was
  // refused.
  EXPECT_TRUE(progress.messages().empty());
  EXPECT_FALSE(state->installing);
  expect_untouched();
}

TEST_F(UpdateInstall, ChangedServerChecksAgain) {
  publish();
  ASSERT_TRUE(check().ok);
  auto stored = state->peek_pending();
  ASSERT_TRUE(stored);
  // The slot names another server: the install checks the current one and takes its release.
  state->put_pending(tv::PendingUpdate{stored->update, "https://old.example/"});
  const int manifests = service.manifest_requests();
  tvtest::RecordingChannel progress;
  ASSERT_TRUE(install(progress).ok);
  // Exactly one more request than after the explicit check: the install asked again because the
  // stored server did not match.
  EXPECT_EQ(service.manifest_requests(), manifests + 1);
}

TEST_F(UpdateInstall, SecondInstallIsBusyAndCancelKeepsThePartialFile) {
  tvpeers::DownloadFault stall;
  stall.stall_after = 65536;
  publish(std::nullopt, stall);
  ASSERT_TRUE(check().ok);
  // Taken now, because the slot is overwritten below and the path would then be that of version
  // 9.9.9.
  const fs::path part = tv::updater_partial_path(data / "update", state->peek_pending()->update);
  tvtest::RecordingChannel first;
  // Runs on its own thread, as the call does not return while the server holds the body back.
  auto running = std::async(std::launch::async, [&] { return install(first); });
  // Without this wait the second install could start before the first one has begun and would not
  // be told it is busy.
  ASSERT_TRUE(service.wait_stalled(kPackagePath));
  tvtest::RecordingChannel second;
  EXPECT_EQ(install(second).value, (Json{{"kind", "busy"}, {"message", "still installing an update"}}));

  // Meanwhile a check stores another update: the failed install does not put its own back over it.
  state->put_pending(tv::PendingUpdate{{"9.9.9", {}, "https://x/downloads/desktop/y", "c2ln", kInstallerKey}, "https://x/"});
  // Set before the stall is released. The other way round, the download could run to its end
  // before seeing the flag.
  state->cancel_download = true;
  service.release_stall();
  tv::Answer a = running.get();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, (Json{{"kind", "cancelled"}, {"message", "cancelled by the user"}}));
  expect_untouched();
  EXPECT_EQ(state->peek_pending()->update.version, "9.9.9");
  EXPECT_TRUE(fs::exists(part));  // kept for a resumed download
  EXPECT_FALSE(state->installing);
}

TEST_F(UpdateInstall, FailedRestartPutsTheOldProgramBack) {
  publish();
  // The fixture still records the restart, then reports an error, so the failure comes after the
  // new file was put in place and the install has to undo that.
  relaunch_fails = true;
  tvtest::RecordingChannel progress;
  tv::Answer a = install(progress);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, (Json{{"kind", "updateFailed"},
                           {"message", "the update could not be installed: the new version could not be started: exec format error"}}));
  expect_untouched();
  EXPECT_FALSE(exited);
  EXPECT_FALSE(state->installing);
  // No check ran before, so the update found by the install itself has to end up in the slot after
  // the failure.
  EXPECT_TRUE(state->peek_pending());
}

TEST_F(UpdateInstall, ProgramBehindALinkIsReplacedInItsFolder) {
  const fs::path real = root / "opt" / "Tessivar-0.2.0.AppImage";
  fs::create_directories(real.parent_path());
  // The rename keeps mode 0755, and the old path then becomes a link to the moved file.
  fs::rename(appimage, real);
  fs::create_symlink(real, appimage);
  publish();
  tvtest::RecordingChannel progress;
  ASSERT_TRUE(install(progress).ok);
  // Moving the new file over the configured path would replace the link with a plain file and
  // leave the real program old.
  EXPECT_TRUE(fs::is_symlink(appimage));
  EXPECT_EQ(read_text(real), package);
  EXPECT_EQ(relaunched.at(0), real);
}

}  // namespace
