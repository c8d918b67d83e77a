/*
 * Decides whether this copy may replace itself or has to be updated by other means, and why. The
 * facts about the process are gathered into InstallInputs; pacman_owns then uses them to find out
 * whether the package manager holds the executable, and install_kind_decide combines that with the
 * bundle kind. Ownership by pacman wins over every bundle kind. System paths are looked up below
 * system_root, so another root can stand in for the real one.
 */
#include "update/install_kind.hpp"

#include <fstream>
#include <thread>

#include "app/process.hpp"
#include "app/text.hpp"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Joining an absolute path would discard root, so the leading slash is removed first: "/r" and
// "/usr/bin/pacman" give "/r/usr/bin/pacman".
fs::path under(const fs::path& root, const char* absolute) { return root / fs::path(absolute).relative_path(); }

// Does not follow links, so a dangling symlink counts as present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// `pacman -Qqo PATH`: true only for exit status 0 within the deadline.
bool pacman_query(const fs::path& pacman, const fs::path& executable, std::chrono::milliseconds deadline) {
  SpawnOptions opts;
  opts.discard_output = true;
  auto started = spawn_captured(pacman.string(), {"-Qqo", executable.string()}, opts);
  auto* child = std::get_if<ChildProcess>(&started);
  // A tool that could not be started counts as "not owned", as does one that runs out of time;
  // pacman_owns then turns to the database.
  if (!child) return false;
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Polls every 5 ms and so blocks the calling thread for up to about the deadline.
  while (!child->try_wait()) {
    if (std::chrono::steady_clock::now() >= until) return false;  // the handle kills the child
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return child->exit_code() == 0;
}

}  // namespace

InstallInputs install_inputs_of_process(std::optional<fs::path> appimage) {
  InstallInputs in;
  std::error_code ec;
  // The link names the running file itself. If it cannot be read, executable stays empty and
  // pacman_owns answers false.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) in.executable = std::move(exe);
  in.bundle = build_bundle_kind();
  in.appimage = std::move(appimage);
  return in;
}

// Either sign is enough: the database folder still counts when the tool itself is missing.
bool pacman_present(const fs::path& root) {
  if (present(under(root, "/usr/bin/pacman"))) return true;
  std::error_code ec;
  return fs::is_directory(under(root, "/var/lib/pacman/local"), ec);
}

// Compares whole path parts: "/usr/bin/x" begins with "/" and "usr", while "/usrlocal/x" fails on
// its second part. The test is on the text alone and resolves neither links nor "..".
bool lies_under_usr(const fs::path& path) {
  auto it = path.begin();
  if (it == path.end() || *it != "/") return false;
  ++it;
  return it != path.end() && *it == "usr";
}

bool update_pacman_owned(const fs::path& local_db, const fs::path& executable) {
  const std::string text = executable.native();
  if (!is_valid_utf8(text) || text.size() < 2 || text[0] != '/') return false;
  // The database lists paths without the leading slash, so "/usr/bin/app" is looked up as
  // "usr/bin/app".
  const std::string wanted = text.substr(1);
  std::error_code ec;
  fs::directory_iterator it(local_db, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::ifstream in(it->path() / "files", std::ios::binary);
    // Entries without a file list are skipped.
    if (!in) continue;
    std::string line;
    bool in_files = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line such as %FILES% opens a section. Only lines inside that section are compared, since
      // other sections hold other kinds of data.
      if (line.size() >= 3 && line.front() == '%' && line.back() == '%') {
        in_files = line == "%FILES%";
        continue;
      }
      if (in_files && line == wanted) return true;
    }
  }
  return false;
}

bool pacman_owns(const InstallInputs& in) {
  if (!in.executable || !pacman_present(in.system_root)) return false;
  // Leaves out both the query and the database scan for a copy outside /usr.
  if (!lies_under_usr(*in.executable)) return false;
  const fs::path pacman = under(in.system_root, "/usr/bin/pacman");
  // Only a yes is final here; a no, a failure or a time-out falls through to reading the database.
  if (present(pacman) && pacman_query(pacman, *in.executable, in.pacman_timeout)) return true;
  return update_pacman_owned(under(in.system_root, "/var/lib/pacman/local"), *in.executable);
}

InstallKind install_kind_decide(const InstallInputs& in, bool pacman_owned) {
  InstallKind k;
  k.bundle = in.bundle;
  auto manual = [&k](const char* reason) {
    k.automatic = false;
    k.reason = reason;
    return k;
  };
  // Must stay ahead of the switch, so that a file pacman tracks is not replaced behind its back,
  // whatever the bundle kind.
  if (pacman_owned) return manual("pacman");
  switch (in.bundle) {
    case BundleKind::None:
      return manual("unsupported");
    case BundleKind::Deb:
    case BundleKind::Rpm:
      // Installing a package means running it as root; the user updates it through the system's
      // package tools instead. "pacman" is said only when pacman owns the executable (above).
      return manual("unsupported");
    case BundleKind::Nsis:
    case BundleKind::Msi:
      k.automatic = true;
      return k;
    case BundleKind::App: {
      const std::string p = in.executable ? to_valid_utf8(in.executable->native()) : std::string();
      // Needs an executable inside an app bundle, such as /Applications/X.app/Contents/MacOS/x. A
      // copy run from a mounted volume or from macOS's translocated, read-only location is left to
      // the user.
      if (in.executable && p.find(".app/Contents/MacOS/") != std::string::npos && !p.starts_with("/Volumes/") &&
          p.find("/AppTranslocation/") == std::string::npos) {
        k.automatic = true;
        return k;
      }
      return manual("unsupported");
    }
    case BundleKind::AppImage:
      // Without the path of the AppImage there is no file to replace.
      if (in.appimage) {
        k.automatic = true;
        return k;
      }
      return manual("unsupported");
  }
  // Reached only for a value outside the listed kinds, which is then treated as manual.
  return manual("unsupported");
}

}  // namespace tv
