/*
 * Gives every test its own scratch home and data folder, plus helpers to write, read and inspect
 * files there. SetUp has to run first, because the helpers and the folders handed to the sync code
 * rest on the paths it fills in. TearDown removes the whole tree and ignores errors.
 */
#include "sync/sync_fixture.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace tvtest {

namespace fs = std::filesystem;

void SyncFiles::SetUp() {
  char tmpl[] = "/tmp/tessivar-sync-XXXXXX";
  root = ::mkdtemp(tmpl);
  home = root / "home";
  data = root / "data";
  ssh = home / ".ssh";
  fs::create_directories(ssh);
  fs::create_directories(data);
  folders.home = home;
  folders.appData = data;
}

void SyncFiles::TearDown() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

void SyncFiles::put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string SyncFiles::get(const fs::path& p) const {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The length must match exactly: for the prefix "config-" only names of 7 + 15 = 22 characters
// pass. A backup folder that is missing sets ec, which gives an empty list.
std::vector<std::string> SyncFiles::backups(const std::string& prefix) const {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(ssh / ".ovd-backup", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() != prefix.size() + 15 || n.compare(0, prefix.size(), prefix) != 0) continue;
    if (n.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    out.push_back(n);
  }
  return out;
}

bool SyncFiles::no_temp_files(const fs::path& dir) const {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".ovd-tmp-") != std::string::npos) return false;
  }
  return true;
}

}  // namespace tvtest
