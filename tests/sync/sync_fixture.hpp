#pragma once
// A temporary home folder and application data folder for the sync engine's file tests. No
// application is started: the functions under test are handed the folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/records/local_read.hpp"

namespace tvtest {

class SyncFiles : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file, creating its folders.
  void put(const std::filesystem::path& p, const std::string& text);
  std::string get(const std::filesystem::path& p) const;
  // The names in ~/.ssh/.ovd-backup that start with `prefix` and end in 15 digits.
  std::vector<std::string> backups(const std::string& prefix) const;
  // No temporary file of the atomic writer is left in `dir`.
  bool no_temp_files(const std::filesystem::path& dir) const;

  std::filesystem::path root, home, data, ssh;
  tv::SyncFolders folders;
};

}  // namespace tvtest
