#pragma once
// A program whose account server is the fake account service over HTTPS: the updater trusts the
// service's certificate and a signing key of the test, and this copy runs as an AppImage in the sandbox.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>

#include "api/client.hpp"
#include "peers/fake_account/fake_account.hpp"
#include "support/sandbox.hpp"
#include "support/update_signer.hpp"
#include "update/state.hpp"

namespace tvtest {

inline const std::string kPackagePath = "/downloads/desktop/0.3.0/Tessivar_0.3.0_x86_64.AppImage";
inline const std::string kInstallerKey = "linux-x86_64-appimage";

class UpdateFlow : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_TRUE(service.start()) << "the HTTPS account service did not start";
    use_server(service.url());
    appimage = root / "Applications" / "Tessivar.AppImage";
    write_text(appimage, old_program);
    fs::permissions(appimage, fs::perms(0755));
    package = "#!/bin/sh\necho new\n" + std::string(300000, '#') + "\n";
  }

  // Restarts the program with `server` as its account server, and the updater set up for tests.
  void use_server(const std::string& server) {
    tv::AccountFile account;
    account.version = 1;
    account.server = server;
    account.device_id = "5f0c6d2e-8a3b-4c1d-9e7f-0a1b2c3d4e5f";
    ASSERT_TRUE(tv::account_file_write(data / "account.json", account));
    reload_app();
    state = app().states.get<tv::UpdateState>();
    ASSERT_TRUE(state);
    state->config.pubkey = signer.public_key_setting();
    state->config.http.extra_ca_file = service.ca_file();
    state->inputs.executable = "/tmp/.mount_Tessiv/usr/bin/tessivar";
    state->inputs.bundle = tv::BundleKind::AppImage;
    state->inputs.appimage = root / "Applications" / "Tessivar.AppImage";
    state->inputs.system_root = root / "system";
    state->relaunch = [this](const fs::path& p) -> tv::UpdaterResult<tv::Done> {
      std::lock_guard lock(mu);
      relaunched.push_back(p);
      if (relaunch_fails) return tv::UpdaterError{tv::UpdaterErrorKind::Other, "the new version could not be started: exec format error"};
      return tv::Done{};
    };
    state->exit_process = [this] { exited = true; };
  }

  // The manifest text of a release with the given download entries.
  static std::string manifest(const std::string& version, const tv::Json& platforms,
                              tv::Json notes = "What's new", tv::Json date = "2026-01-01T01:00:00+03:00") {
    tv::Json j = {{"version", version}, {"notes", notes}, {"pubDate", date}, {"platforms", platforms}};
    return j.dump();
  }
  tv::Json entry(const std::string& path, const std::string& signature) const {
    return {{"url", service.url() + path}, {"signature", signature}};
  }
  // Publishes 0.3.0 as an AppImage signed by the test key (or the given signature).
  void publish(std::optional<std::string> signature = std::nullopt, tvpeers::DownloadFault fault = {}) {
    const std::string sig = signature ? *signature : signer.sign(package, UpdateSigner::comment_for("0.3.0"));
    service.set_manifest(200, manifest("0.3.0", {{kInstallerKey, entry(kPackagePath, sig)}}));
    service.set_file(kPackagePath, package, fault);
  }

  tv::Answer check() { return call("app_check_update"); }
  tv::Answer install(RecordingChannel& progress) {
    return call("app_install_update", {{"onProgress", {{"$channel", "p"}}}}, {{"p", progress.channel()}});
  }
  // Files other than the AppImage in its folder (leftover temporary or previous copies).
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(appimage.parent_path())) {
      if (e.path() != appimage) out.push_back(e.path().filename().string());
    }
    return out;
  }

  tvpeers::FakeAccount service{tvpeers::FakeAccount::Transport::Https};
  UpdateSigner signer;
  std::shared_ptr<tv::UpdateState> state;
  fs::path appimage;
  const std::string old_program = "#!/bin/sh\necho old\n";
  std::string package;

  std::mutex mu;
  std::vector<fs::path> relaunched;
  bool relaunch_fails = false;
  std::atomic<bool> exited{false};
};

}  // namespace tvtest
