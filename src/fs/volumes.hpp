#pragma once
// The mounted file systems offered as places to browse.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"

namespace tv {

struct MountLine {
  std::string device;
  std::string mount_point;  // escapes decoded
  std::string fs_type;
};

struct VolumeSizes {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

struct Volume {
  std::string name;
  std::string mount_point;
  std::string fs;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool removable = false;
};

// The lines of a /proc/mounts text: device, mount point and type, in order.
std::vector<MountLine> mounts_parse(std::string_view text);
// Pseudo, system and network mounts that are never examined (no statvfs is made on them).
bool mount_excluded(const MountLine& m);
// Whether a record reaches the user on the given platform ("linux", "macos", "windows");
// `kept` holds the mount points of the records kept before it.
bool volume_keep(const Volume& v, std::string_view platform, const std::set<std::string>& kept);
// "/" first, then by the lower-cased mount point; equal keys keep their order.
void volumes_sort(std::vector<Volume>& v);

// The whole list from a mount table text, the canonical paths of the removable devices and a
// size reader (called once per mount point that passes the first filter).
std::vector<Volume> volumes_from(std::string_view mounts_text, const std::set<std::string>& removable_devices,
                                 const std::function<VolumeSizes(const std::string& mount_point)>& sizes,
                                 std::string_view platform = "linux");

// The canonical paths that the "usb-" entries of a by-id folder resolve to.
std::set<std::string> usb_devices(const std::filesystem::path& by_id);
// statvfs of a mount point; both 0 when it fails or the total is 0.
VolumeSizes volume_sizes(const std::string& mount_point);
// Reads /proc/mounts and /dev/disk/by-id/.
std::vector<Volume> volumes_list();

Json volume_json(const Volume& v);

}  // namespace tv
