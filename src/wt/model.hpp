#pragma once
// The program's own Windows Terminal profiles: the records of wt-profiles.json, its reader and
// writer, and the one lock that every reader and writer of the file holds.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "wt/schemes.hpp"

namespace tv {

enum class ProfileKind { Ssh, Command };
std::string_view profile_kind_text(ProfileKind k);
// "ssh" or "command", also as a one-key object {"ssh": null}; the empty text on success.
std::string profile_kind_from_json(const Json& j, ProfileKind& out, std::string_view where);

struct Profile {
  std::string id;
  std::string name;
  ProfileKind kind = ProfileKind::Ssh;
  std::optional<std::string> host;
  std::optional<std::string> commandline;
  std::optional<std::string> startingDirectory;
  std::optional<std::string> icon;
  std::optional<std::string> colorScheme;
  std::optional<std::string> tabColor;
  std::optional<std::string> fontFace;
  std::optional<double> fontSize;
  bool operator==(const Profile&) const = default;
};

struct WtStore {
  std::uint32_t version = 0;
  std::vector<Profile> profiles;  // in the order of creation
  std::vector<Scheme> schemes;    // custom schemes that profiles borrowed from an install
};

struct WtStoreRead {
  WtStore store;
  bool migrated = false;  // a profile's scheme was renamed from a former product name
};

// The caller holds wt_store_lock(). A missing file is the empty store (nothing is created); a
// file that cannot be read is the file error with its path; one that does not parse as the
// store is kind `other` "{path}: {description}".
Result<WtStoreRead> wt_store_read(const std::filesystem::path& path);
// The caller holds wt_store_lock() and has set `version` to 1. The folder is made private when
// missing; the file is replaced atomically with mode 0600.
Status wt_store_write(const std::filesystem::path& path, const WtStore& store);
// The stored text of the store (also what wt_store_write writes).
std::string wt_store_text(const WtStore& store);

// Guards wt-profiles.json, the fragment and the legacy fragment, from read to write.
std::mutex& wt_store_lock();

// A font size as a JSON number, null when absent or not finite.
Json font_size_json(const std::optional<double>& size);

}  // namespace tv
