// A full disk during the download and during the installation, on a real small tmpfs mounted in
// a private mount namespace of a child process (root only).
#include "update/update_fixture.hpp"

#include <unistd.h>

#include "update/install.hpp"
#include "support/small_filesystem.hpp"

namespace {

namespace fs = std::filesystem;
using tvtest::read_text;

class UpdateDiskFull : public tvtest::UpdateFlow {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The child of fork() in this threaded process can wait forever on a lock of the
    // sanitizer's allocator that another thread held at the fork.
    GTEST_SKIP() << "the disk-full child is not run under AddressSanitizer";
#endif
    tvtest::UpdateFlow::SetUp();
  }
  // Runs `check` in a child whose `folder` is a 64 KiB tmpfs; the child's own text on failure.
  std::string in_small_filesystem(const fs::path& folder, const std::function<std::string()>& check) {
    fs::create_directories(folder);
    return tvtest::in_small_filesystem(folder, "size=64k", check);
  }
};

TEST_F(UpdateDiskFull, DuringTheDownload) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
  publish();
  const fs::path small = root / "small";
  state->download_folder = small / "update";
  std::string why = in_small_filesystem(small, [&]() -> std::string {
    auto r = tv::update_install(*tv::parse_http_url(service.url()), *state, nullptr);
    if (r) return "installed";
    const tv::Json rec = tv::error_to_ui(r.error());
    if (rec["kind"] != "updateFailed" || rec["message"].get<std::string>().find("No space left on device") == std::string::npos) {
      return "wrong error: " + rec.dump();
    }
    if (read_text(appimage) != old_program) return "the program changed";
    if (!fs::is_empty(small / "update")) return "the partial download stayed";
    if (!state->peek_pending()) return "the update was not kept";
    return "";
  });
  if (why.starts_with("skip:")) GTEST_SKIP() << why;
  EXPECT_EQ(why, "");
  EXPECT_EQ(read_text(appimage), old_program);
}

TEST_F(UpdateDiskFull, DuringTheInstallation) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
  publish();
  const fs::path small = root / "small";
  std::string why = in_small_filesystem(small, [&]() -> std::string {
    // The program lives on the small file system; the download fits elsewhere.
    const fs::path program = small / "Tessivar.AppImage";
    tvtest::write_text(program, old_program);
    fs::permissions(program, fs::perms(0755));
    state->inputs.appimage = program;
    auto r = tv::update_install(*tv::parse_http_url(service.url()), *state, nullptr);
    if (r) return "installed";
    const tv::Json rec = tv::error_to_ui(r.error());
    if (rec["kind"] != "updateFailed" || rec["message"].get<std::string>().find("No space left on device") == std::string::npos) {
      return "wrong error: " + rec.dump();
    }
    if (read_text(program) != old_program) return "the program changed";
    std::vector<std::string> others;
    for (const auto& e : fs::directory_iterator(small)) {
      if (e.path() != program) others.push_back(e.path().filename().string());
    }
    if (!others.empty()) return "left behind: " + others[0];
    if (exited) return "restarted";
    return "";
  });
  if (why.starts_with("skip:")) GTEST_SKIP() << why;
  EXPECT_EQ(why, "");
}

}  // namespace
