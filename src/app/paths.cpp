/*
 * Works out folder paths from the environment, with the password database as the fallback for the
 * home folder. It only builds paths and creates no folder.
 */
#include "app/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tv {

Result<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  // getpwuid_r answers 0 with a null `found` when the user has no entry, so both are tested.
  // pw_dir points into `buf`, hence the copy into a path here.
  if (rc == 0 && found && found->pw_dir && *found->pw_dir) return std::filesystem::path(found->pw_dir);
  return AppError::other("home folder: could not find the home folder of this user");
}

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
    base = x;
  } else {
    auto home = home_dir();
    if (!home) return AppError::other("app data folder: " + error_display(home.error()));
    base = *home / ".local/share";
  }
  return base / kAppIdentifier;
}

}  // namespace tv
