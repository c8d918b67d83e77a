// The volume list from a mount table fixture, and the real one.
#include <gtest/gtest.h>

#include <map>

#include "fs/volumes.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;

// Checks which mounts become volumes, in what order and with which fields, first from a made-up
// mount table and then on the real machine. The table tests hand volumes_from the text, the
// removable devices and a function for sizes, so their result doesn't depend on the disks present.
// The rows put near misses beside excluded places: /boot/efi is dropped but /boot2 and /bootstrap
// stay, and /sysroot is left out but /snapshots stays. An indented row and a blank one must not
// upset the parsing.
constexpr const char* kMounts = R"(sysfs /sys sysfs rw,nosuid 0 0
proc /proc proc rw 0 0
  /dev/sda2 / ext4 rw,relatime 0 0

/dev/sde1 /Data ext4 rw 0 0
/dev/sde2 /boot2 ext4 rw 0 0
/dev/sde3 /data2 ext4 rw 0 0
/dev/sde4 /data ext4 rw 0 0
/dev/sda3 /home ext4 rw 0 0
/dev/sdz9 /home xfs rw 0 0
/dev/sda1 /boot/efi vfat rw 0 0
/dev/sda4 /bootstrap ext4 rw 0 0
tmpfs /run tmpfs rw 0 0
/dev/sdb1 /run/media/ann/STICK vfat rw 0 0
/dev/sdb1 /mnt/stick vfat rw 0 0
/dev/sdc1 /run/media ext4 rw 0 0
/dev/sdc2 /run/user/1000/doc ext4 rw 0 0
/dev/sdf1 /sysroot ext4 rw 0 0
server:/export /net nfs4 rw 0 0
//nas/share /smb cifs rw 0 0
tmpfs /scratch tmpfs rw 0 0
overlay /var/lib/docker/overlay2/x/merged overlay rw 0 0
overlay /ov overlay rw 0 0
/dev/loop0 /snap/core/123 squashfs ro 0 0
/dev/sdg1 /snapshots ext4 rw 0 0
sunrpc /var/lib/nfs/rpc_pipefs rpc_pipefs rw 0 0
sunrpc2 /sun ext4 rw 0 0
/dev/sdd1 /media/My\040Disk ext4 rw 0 0
/dev/sdd2 /media/tab\011and\134040 ext4 rw 0 0
/dev/sdh1 /zero ext4 rw 0 0
)";

TEST(Volumes, FilteredNamedAndOrderedFromTheMountTable) {
  std::vector<std::string> examined;
  // Records each mount point whose size is asked for, which lets the test tell mounts rejected
  // before that step from those dropped after it.
  auto sizes = [&](const std::string& mp) -> tv::VolumeSizes {
    examined.push_back(mp);
    if (mp == "/zero") return {};
    return {1000, 400};
  };
  const auto v = tv::volumes_from(kMounts, {"/dev/sdb1"}, sizes);
  std::vector<std::string> points;
  for (const auto& x : v) points.push_back(x.mount_point);
  // The order ignores case, so /Data and /data stand together before /data2. Octal escapes are
  // decoded once: \040 becomes a space, while \134040 becomes a backslash followed by 040 and is
  // not decoded again.
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/boot2", "/bootstrap", "/Data", "/data", "/data2", "/home",
                                              "/media/My Disk", "/media/tab\tand\\040", "/mnt/stick",
                                              "/run/media/ann/STICK", "/snapshots", "/zero"}));
  std::map<std::string, tv::Volume> by;
  for (const auto& x : v) by[x.mount_point] = x;
  EXPECT_EQ(by["/home"].name, "/dev/sda3");  // the first line of a mount point wins
  EXPECT_EQ(by["/home"].fs, "ext4");
  EXPECT_TRUE(by["/run/media/ann/STICK"].removable);
  // One device mounted in two places gives two volumes, both removable.
  EXPECT_TRUE(by["/mnt/stick"].removable);
  EXPECT_FALSE(by["/"].removable);
  EXPECT_EQ(by["/"].total_bytes, 1000u);
  EXPECT_EQ(by["/"].available_bytes, 400u);
  // A size of zero does not remove a volume from the list.
  EXPECT_EQ(by["/zero"].total_bytes, 0u);

  // Pseudo, system and network mounts are left out before any size is read.
  for (const char* never : {"/sys", "/proc", "/run", "/net", "/smb", "/scratch", "/sysroot", "/snap/core/123",
                            "/run/user/1000/doc", "/var/lib/nfs/rpc_pipefs", "/sun"}) {
    EXPECT_EQ(std::count(examined.begin(), examined.end(), never), 0) << never;
  }
  // Examined but dropped by the program's own filter.
  for (const char* dropped : {"/run/media", "/boot/efi", "/var/lib/docker/overlay2/x/merged", "/ov"}) {
    // A count of one shows that the size was read once, although the place is absent from the
    // expected list above.
    EXPECT_EQ(std::count(examined.begin(), examined.end(), dropped), 1) << dropped;
  }
}

// The last argument selects the platform's filter. The same four rows leave two volumes for macos
// and all four for windows, where /Volumes/USB comes last; an order by byte value would put its
// capital V before /boot.
TEST(Volumes, OtherPlatformsKeepTheirOwnPlaces) {
  const char* table = "/dev/disk1 / apfs rw 0 0\n/dev/disk2 /Volumes/USB msdos rw 0 0\n"
                      "/dev/disk3 /private/var/vm apfs rw 0 0\n/dev/x /boot ext4 rw 0 0\n";
  auto none = [](const std::string&) { return tv::VolumeSizes{}; };
  std::vector<std::string> mac, win;
  for (const auto& x : tv::volumes_from(table, {}, none, "macos")) mac.push_back(x.mount_point);
  for (const auto& x : tv::volumes_from(table, {}, none, "windows")) win.push_back(x.mount_point);
  EXPECT_EQ(mac, (std::vector<std::string>{"/", "/Volumes/USB"}));
  EXPECT_EQ(win, (std::vector<std::string>{"/", "/boot", "/private/var/vm", "/Volumes/USB"}));
}

class VolumesOnDisk : public tvtest::Sandbox {};

// Only links whose names start with usb- count, and their relative targets are resolved from the
// folder: ../sdb1 in by-id gives sdb1 under root. The ata- link and the dangling usb-Gone add
// nothing, and a missing folder gives an empty set.
TEST_F(VolumesOnDisk, UsbLinksOfTheByIdFolderNameTheRemovableDevices) {
  const fs::path by_id = root / "by-id";
  fs::create_directories(by_id);
  tvtest::write_text(root / "sdb1", "");
  tvtest::write_text(root / "sda", "");
  fs::create_symlink("../sdb1", by_id / "usb-Stick_123-0:0-part1");
  fs::create_symlink("../sda", by_id / "ata-Disk_456");
  fs::create_symlink("../gone", by_id / "usb-Gone");
  EXPECT_EQ(tv::usb_devices(by_id), (std::set<std::string>{(root / "sdb1").string()}));
  EXPECT_TRUE(tv::usb_devices(root / "missing").empty());
}

// The volumes differ from machine to machine, so only the shape of each record is checked, along
// with the place of the root.
TEST_F(VolumesOnDisk, TheCommandAnswersRecordsInTheirKeyOrder) {
  auto a = call("fs_volumes");
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_TRUE(a.value.is_array());
  for (const auto& v : a.value) {
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    // This order is not alphabetical, so it also requires Json to keep its keys as they were
    // inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "mountPoint", "fs", "totalBytes", "availableBytes", "removable"}));
  }
  // The root may be missing from the list on some machines; when it is there it must come first.
  if (!a.value.empty() && std::any_of(a.value.begin(), a.value.end(), [](const Json& v) { return v["mountPoint"] == "/"; })) {
    EXPECT_EQ(a.value[0]["mountPoint"], "/");
  }
  EXPECT_GT(tv::volume_sizes("/").total, 0u);
  // A path that doesn't exist yields zero sizes rather than an exception.
  EXPECT_EQ(tv::volume_sizes((root / "missing").string()).total, 0u);
}

}  // namespace
