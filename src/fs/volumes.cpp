/*
 * Turns the text of the mount table into the sorted list of volumes a user can browse.
 * volumes_list gathers the real inputs and hands them to volumes_from, which parses the lines,
 * drops excluded mounts before asking for their sizes, builds the records, filters them by
 * platform and by mount points already kept, and sorts what is left. The table, the removable
 * devices and the size reader all arrive as arguments, so volumes_from reads nothing from the
 * system by itself.
 */
#include "fs/volumes.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "app/files.hpp"
#include "app/text.hpp"

namespace tv {

namespace {

// substr stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The kernel writes these four characters as octal escapes. Decoded in one pass, so an
// escaped backslash followed by digits stays a backslash followed by digits.
std::string decode_mount_point(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Three characters must follow the backslash; a shorter tail or an unknown code is copied as
    // it stands. "/media/My\040Disk" becomes "/media/My Disk".
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string_view code = s.substr(i + 1, 3);
      char c = 0;
      if (code == "134") c = '\\';
      else if (code == "040") c = ' ';
      else if (code == "011") c = '\t';
      else if (code == "012") c = '\n';
      if (c) {
        out.push_back(c);
        // Skips the three digits; the loop's own step passes the backslash.
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds the overflow before it can wrap, and the zero test keeps the division
  // valid.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Applied on every platform before sizes are read. kLinuxDroppedTypes comes later and only for
// "linux", so in volumes_from a type in both lists, such as "tmpfs", is already gone by then.
constexpr std::array<std::string_view, 18> kSkippedTypes = {
    "rootfs", "sysfs", "proc", "devtmpfs", "cgroup", "cgroup2", "pstore", "squashfs", "rpc_pipefs",
    "iso9660", "devpts", "hugetlbfs", "mqueue", "tmpfs", "cifs", "nfs", "nfs4", "autofs"};

constexpr std::array<std::string_view, 26> kLinuxDroppedTypes = {
    "autofs", "binfmt_misc", "bpf", "cgroup", "cgroup2", "configfs", "debugfs", "devpts", "devtmpfs",
    "efivarfs", "fuse.gvfsd-fuse", "fuse.portal", "fusectl", "hugetlbfs", "mqueue", "nsfs", "overlay",
    "proc", "pstore", "ramfs", "rpc_pipefs", "securityfs", "squashfs", "sysfs", "tmpfs", "tracefs"};

constexpr std::array<std::string_view, 8> kLinuxSystemPoints = {"/proc", "/sys", "/dev", "/run",
                                                                "/snap", "/boot", "/var/lib", "/var/snap"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view v) {
  // Whole strings are compared, which is why "nfs" and "nfs4" each need an entry.
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

std::vector<MountLine> mounts_parse(std::string_view text) {
  std::vector<MountLine> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    std::array<std::string, 3> fields;
    std::size_t i = 0, f = 0;
    while (f < fields.size()) {
      while (i < line.size() && is_space(line[i])) ++i;
      if (i >= line.size()) break;
      const std::size_t start = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      fields[f++] = std::string(line.substr(start, i - start));
    }
    if (f == 0) continue;  // blank line
    // Fields are split before decoding, so an escaped space in a mount point cannot cut it in two.
    // Fields missing from a short line stay empty, and those after the third are ignored.
    out.push_back({fields[0], decode_mount_point(fields[1]), fields[2]});
  }
  return out;
}

bool mount_excluded(const MountLine& m) {
  if (among(kSkippedTypes, m.fs_type)) return true;
  const std::string_view mp = m.mount_point;
  // Removable disks are often mounted below /run/media, so that branch is spared:
  // "/run/media/u/disk" passes while "/run/user/1000" is excluded.
  if ((starts_with(mp, "/sys") || starts_with(mp, "/proc") || starts_with(mp, "/run")) &&
      !starts_with(mp, "/run/media")) {
    return true;
  }
  return starts_with(m.device, "sunrpc");
}

bool volume_keep(const Volume& v, std::string_view platform, const std::set<std::string>& kept) {
  const std::string_view mp = v.mount_point;
  if (platform == "linux") {
    if (among(kLinuxDroppedTypes, v.fs)) return false;
    if (!starts_with(mp, "/run/media/")) {
      for (auto p : kLinuxSystemPoints) {
        // Matches the folder itself or anything beneath it, by whole components: "/boot/efi" is
        // dropped, but "/bootcamp" stays because "c" follows the prefix instead of "/". The size
        // test keeps the index in range.
        if (mp == p || (starts_with(mp, p) && mp.size() > p.size() && mp[p.size()] == '/')) return false;
      }
    }
  } else if (platform == "macos") {
    if (mp != "/" && !starts_with(mp, "/Volumes/")) return false;
  }
  // Of several records with one mount point, the first one kept wins.
  return kept.count(v.mount_point) == 0;
}

void volumes_sort(std::vector<Volume>& v) {
  struct Key {
    bool not_root;
    std::string lower;
  };
  // Lower-cased once per volume, not in every comparison. Indices are sorted in place of the
  // volumes, so `keys` stays aligned with `v` while the sort runs.
  std::vector<Key> keys;
  keys.reserve(v.size());
  for (const auto& x : v) keys.push_back({x.mount_point != "/", to_lower_unicode(x.mount_point)});
  std::vector<std::size_t> order(v.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a].not_root != keys[b].not_root) return !keys[a].not_root;
    return keys[a].lower < keys[b].lower;
  });
  std::vector<Volume> sorted;
  sorted.reserve(v.size());
  // Each index occurs once in `order`, so no volume is moved from twice.
  for (auto i : order) sorted.push_back(std::move(v[i]));
  v = std::move(sorted);
}

std::vector<Volume> volumes_from(std::string_view mounts_text, const std::set<std::string>& removable_devices,
                                 const std::function<VolumeSizes(const std::string&)>& sizes,
                                 std::string_view platform) {
  std::vector<Volume> out;
  std::set<std::string> kept;
  for (auto& m : mounts_parse(mounts_text)) {
    if (mount_excluded(m)) continue;
    // The size reader and the removable lookup below get the raw bytes; the UTF-8 form made for
    // display might name no real path. A mount whose sizes come back as 0 is still listed.
    const VolumeSizes s = sizes(m.mount_point);
    Volume v;
    v.removable = removable_devices.count(m.device) != 0;
    v.name = to_valid_utf8(m.device);
    v.mount_point = to_valid_utf8(m.mount_point);
    v.fs = to_valid_utf8(m.fs_type);
    v.total_bytes = s.total;
    v.available_bytes = s.available;
    if (!volume_keep(v, platform, kept)) continue;
    kept.insert(v.mount_point);
    out.push_back(std::move(v));
  }
  volumes_sort(out);
  return out;
}

std::set<std::string> usb_devices(const std::filesystem::path& by_id) {
  std::set<std::string> out;
  std::error_code ec;
  // With an error code a missing or unreadable folder gives an empty set instead of an exception.
  std::filesystem::directory_iterator it(by_id, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!starts_with(name, "usb-")) continue;
    // Resolving an entry gives a device path such as "/dev/sdb1", the form volumes_from compares
    // with the device field. An entry that cannot be resolved is skipped.
    char* r = ::realpath(it->path().c_str(), nullptr);
    if (!r) continue;
    out.insert(r);
    std::free(r);
  }
  return out;
}

VolumeSizes volume_sizes(const std::string& mount_point) {
  struct statvfs st {};
  int rc;
  do {
    rc = ::statvfs(mount_point.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  VolumeSizes s;
  // statvfs counts blocks in units of f_frsize, so 1000 blocks of 4096 bytes give 4096000.
  s.total = saturating_mul(st.f_frsize, st.f_blocks);
  if (s.total == 0) return {};
  // f_bavail leaves out the blocks reserved for privileged users, so this can be less than all
  // free space.
  s.available = saturating_mul(st.f_frsize, st.f_bavail);
  return s;
}

std::vector<Volume> volumes_list() {
  auto text = read_file("/proc/mounts");
  // An unreadable mount table gives an empty list, which callers cannot tell from having no
  // volumes.
  if (!text) return {};
  return volumes_from(*text, usb_devices("/dev/disk/by-id/"), volume_sizes);
}

Json volume_json(const Volume& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["mountPoint"] = v.mount_point;
  j["fs"] = v.fs;
  j["totalBytes"] = v.total_bytes;
  j["availableBytes"] = v.available_bytes;
  j["removable"] = v.removable;
  return j;
}

}  // namespace tv
