// Install kinds against a fake system root (package tools and databases laid out as on a
// system that has them), and once against this machine itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/sandbox.hpp"
#include "update/install_kind.hpp"

namespace {

namespace fs = std::filesystem;
using tv::BundleKind;
using tvtest::write_text;

class UpdateInstallKind : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessivar-kind-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root); }

  // A pacman that answers with `status` and leaves a mark that it ran.
  void fake_pacman(const std::string& body) {
    const fs::path p = root / "usr/bin/pacman";
    write_text(p, "#!/bin/sh\necho \"$@\" > " + (root / "pacman-ran").string() + "\n" + body + "\n");
    fs::permissions(p, fs::perms(0755));
  }
  void package_files(const std::string& package, const std::string& text) {
    write_text(root / "var/lib/pacman/local" / package / "files", text);
  }
  tv::InstallInputs inputs(BundleKind bundle, const char* exe = "/usr/bin/tessivar") const {
    tv::InstallInputs in;
    in.executable = fs::path(exe);
    in.bundle = bundle;
    in.system_root = root;
    in.pacman_timeout = std::chrono::milliseconds(200);
    return in;
  }
  std::string kind(const tv::InstallInputs& in) {
    auto k = tv::install_kind_decide(in, tv::pacman_owns(in));
    return k.automatic ? "auto" : "manual/" + k.reason;
  }

  fs::path root;
};

TEST_F(UpdateInstallKind, PacmanOwnershipDecidesFirst) {
  fake_pacman("exit 0");
  EXPECT_EQ(kind(inputs(BundleKind::Deb)), "manual/pacman");
  EXPECT_EQ(tvtest::read_text(root / "pacman-ran"), "-Qqo /usr/bin/tessivar\n");
  EXPECT_EQ(kind(inputs(BundleKind::AppImage)), "manual/pacman");
}

TEST_F(UpdateInstallKind, QueryOutcomes) {
  // A refusing query falls back to the database scan.
  fake_pacman("exit 1");
  package_files("tessivar-bin-0.2.0-1", "%FILES%\nusr/\nusr/bin/\nusr/bin/tessivar\n\n%BACKUP%\n");
  EXPECT_TRUE(tv::pacman_owns(inputs(BundleKind::None)));
  // A query that does not finish in time is abandoned; the scan decides.
  fake_pacman("exec sleep 30");
  EXPECT_TRUE(tv::pacman_owns(inputs(BundleKind::None)));
  fs::remove_all(root / "var/lib/pacman/local");
  EXPECT_FALSE(tv::pacman_owns(inputs(BundleKind::None)));
}

TEST_F(UpdateInstallKind, DatabaseScanReadsOnlyTheFilesSection) {
  fs::create_directories(root / "var/lib/pacman/local");  // pacman's database, no pacman program
  package_files("other-1.0-1", "%FILES%\nusr/bin/other\n");
  package_files("config-1.0-1", "%BACKUP%\nusr/bin/tessivar\tabc\n%FILES%\netc/x\n");
  fs::create_directories(root / "var/lib/pacman/local/broken-1.0-1");  // no "files"
  tv::InstallInputs in = inputs(BundleKind::Deb);
  EXPECT_FALSE(tv::pacman_owns(in));
  // "pacman" only when pacman owns the executable, not for a Debian build on a pacman system.
  EXPECT_EQ(kind(in), "manual/unsupported");
  package_files("tessivar-1.0-1", "%NAME%\ntessivar\n\n%FILES%\r\nusr/bin/tessivar\r\n");
  EXPECT_TRUE(tv::pacman_owns(in));
  EXPECT_FALSE(tv::update_pacman_owned(root / "var/lib/pacman/local", "/"));
  EXPECT_FALSE(tv::update_pacman_owned(root / "var/lib/pacman/local", "usr/bin/tessivar"));
}

TEST_F(UpdateInstallKind, OnlyExecutablesUnderUsrAreLookedUp) {
  fake_pacman("exit 0");
  package_files("tessivar-1.0-1", "%FILES%\nopt/tessivar/tessivar\nusrlocal/tessivar\n");
  EXPECT_FALSE(tv::pacman_owns(inputs(BundleKind::None, "/opt/tessivar/tessivar")));
  EXPECT_FALSE(tv::pacman_owns(inputs(BundleKind::None, "/usrlocal/tessivar")));
  EXPECT_FALSE(fs::exists(root / "pacman-ran"));
  tv::InstallInputs unknown = inputs(BundleKind::None);
  unknown.executable.reset();
  EXPECT_FALSE(tv::pacman_owns(unknown));
  EXPECT_TRUE(tv::lies_under_usr("/usr"));
  EXPECT_TRUE(tv::lies_under_usr("/usr/lib/tessivar/tessivar"));
  EXPECT_FALSE(tv::lies_under_usr("usr/bin/x"));
}

TEST_F(UpdateInstallKind, PackagingFormats) {
  struct Case {
    BundleKind bundle;
    bool appimage;
    std::string kind;
  } cases[] = {
      {BundleKind::AppImage, true, "auto"},
      {BundleKind::AppImage, false, "manual/unsupported"},  // started from an unpacked folder
      {BundleKind::None, false, "manual/unsupported"},
      {BundleKind::None, true, "manual/unsupported"},
      // Package installs are updated with the system's package tools, never by a download run as root.
      {BundleKind::Deb, false, "manual/unsupported"},
      {BundleKind::Rpm, false, "manual/unsupported"},
  };
  write_text(root / "usr/bin/dpkg", "");
  write_text(root / "usr/bin/rpm", "");
  for (const Case& c : cases) {
    tv::InstallInputs in = inputs(c.bundle, "/opt/Tessivar/tessivar");
    if (c.appimage) in.appimage = "/home/u/Applications/Tessivar.AppImage";
    EXPECT_EQ(kind(in), c.kind) << static_cast<int>(c.bundle) << " " << c.appimage;
  }
  tv::InstallInputs app = inputs(BundleKind::App, "/Applications/Tessivar.app/Contents/MacOS/tessivar");
  EXPECT_EQ(kind(app), "auto");
  app.executable = "/Volumes/Tessivar/Tessivar.app/Contents/MacOS/tessivar";
  EXPECT_EQ(kind(app), "manual/unsupported");
  app.executable = "/private/var/folders/x/AppTranslocation/y/Tessivar.app/Contents/MacOS/tessivar";
  EXPECT_EQ(kind(app), "manual/unsupported");
}

TEST(UpdateInstallKindHere, ThisMachine) {
  // Debian: dpkg, no pacman. This test build carries no packaging marker.
  const tv::InstallInputs in = tv::install_inputs_of_process(std::nullopt);
  ASSERT_TRUE(in.executable);
  EXPECT_TRUE(fs::equivalent(*in.executable, "/proc/self/exe"));
  EXPECT_EQ(in.bundle, BundleKind::None);
  EXPECT_FALSE(tv::pacman_present("/"));
  auto k = tv::install_kind_decide(in, tv::pacman_owns(in));
  EXPECT_FALSE(k.automatic);
  EXPECT_EQ(k.reason, "unsupported");
  tv::InstallInputs deb = in;
  deb.bundle = BundleKind::Deb;
  EXPECT_EQ(tv::install_kind_decide(deb, false).reason, "unsupported");
}

}  // namespace
