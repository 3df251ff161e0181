/*
 * Feeds hand-written mount tables through parseMountInfo and then into drivesFromMounts or
 * mountPointsFromMounts, so those rules are checked without depending on the machine's own mounts.
 * GetDrives and IsSystemOrReadOnly run against the real system instead, with temporary folders and
 * files as input. The drive override is read from the process environment, so the test that sets
 * it must also clear it for whatever runs later.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "platform/platform.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace kestrova::platform;

// The "/home" row precedes "/" in the table, yet "/" must come out first. /dev/sda2 appears three
// times and yields just "/home", its first whole mount. Type alone does not decide: the vfat stick
// is a drive, the vfat /boot/efi is not. The octal escape \040 must be decoded to a space.
TEST(Drives, MountTableYieldsRealLocalFilesystemsRootFirst) {
  const char* table =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "25 1 8:2 / /home rw,relatime - ext4 /dev/sda2 rw\n"
      "26 1 254:1 / / rw,relatime - ext4 /dev/vda rw\n"
      "27 26 0:25 / /run rw - tmpfs tmpfs rw\n"
      "28 26 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
      "29 26 8:2 /ann /srv/ann rw - ext4 /dev/sda2 rw\n"          // bind mount of a folder
      "30 26 8:2 / /mnt/again rw - ext4 /dev/sda2 rw\n"           // second mount of a device
      "31 26 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "32 26 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup rw\n"
      "33 26 8:18 / /run/media/ann/disk rw - exfat /dev/sdb2 rw\n"
      "34 26 0:40 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
      "35 26 8:3 / /boot/efi rw - vfat /dev/sda3 rw\n";
  auto drives = drivesFromMounts(parseMountInfo(table));
  EXPECT_EQ(drives, (std::vector<std::string>{"/", "/home", "/media/usb stick", "/run/media/ann/disk"}));
}

// A btrfs install with subvolumes: "/" is @ and "/home" is @home on one
// device. Each subvolume mount is a drive; a bind mount of a folder inside a
// subvolume, a second mount of one subvolume, a hidden snapshot subvolume,
// tmpfs and pseudo filesystems are not. Every mount point, of any type, is a boundary of a walk.
TEST(Drives, BtrfsSubvolumesAreDrivesAndEveryMountPointIsABoundary) {
  const char* table =
      "29 1 0:26 /@ / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 rw,ssd,space_cache=v2,subvolid=256,subvol=/@\n"
      "30 29 0:26 /@home /home rw,relatime shared:2 - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=257,subvol=/@home\n"
      "31 29 0:26 /@home /mnt/home-again rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=257,subvol=/@home\n"
      "32 29 0:26 /@home/ann/src /srv/src rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=257,subvol=/@home\n"
      "33 29 0:26 /@snapshots /.snapshots rw - btrfs /dev/nvme0n1p2 rw,subvolid=260,subvol=/@snapshots\n"
      "34 29 0:27 / /tmp rw - tmpfs tmpfs rw\n"
      "35 29 0:5 / /dev rw - devtmpfs udev rw\n"
      "36 29 0:22 / /proc rw - proc proc rw\n"
      "37 29 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
      "38 29 8:17 / /data rw - xfs /dev/sdb1 rw\n"
      "39 29 8:17 /projects /home/ann/projects rw - xfs /dev/sdb1 rw\n";  // bind of a folder
  auto mounts = parseMountInfo(table);
  ASSERT_EQ(mounts.size(), 11u);
  // For a whole subvolume the root field equals the subvol option, here "/@home". The bind at
  // /srv/src has root "/@home/ann/src" with the same subvol, which tells the two apart.
  EXPECT_EQ(mounts[1].fsRoot, "/@home");
  EXPECT_EQ(mounts[1].superOptions, "rw,ssd,subvolid=257,subvol=/@home");
  // After "/" the drives keep table order, so "/home" precedes "/data"; the boundary list below is
  // sorted.
  EXPECT_EQ(drivesFromMounts(mounts),
            (std::vector<std::string>{"/", "/home", "/data"}));
  EXPECT_EQ(mountPointsFromMounts(mounts),
            (std::vector<std::string>{"/", "/.snapshots", "/boot/efi", "/data", "/dev", "/home",
                                      "/home/ann/projects", "/mnt/home-again", "/proc", "/srv/src",
                                      "/tmp"}));
}

TEST(Drives, RootsVariableReplacesTheListAndDropsMissingFolders) {
  kestrova::testing::TempTree t;
  std::string a = t.dir("a"), b = t.dir("b");
  setenv("KESTROVA_ROOTS", (a + ":" + t.path("missing") + ":" + b).c_str(), 1);
  LogCapture cap;
  auto d = GetDrives();
  // Cleared before the assertions, since a failing ASSERT returns early and would leave the
  // override set.
  unsetenv("KESTROVA_ROOTS");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value, (std::vector<std::string>{a, b}));
  EXPECT_TRUE(cap.contains("[INFO] Detected drives: [" + a + " " + b + "]"));
  EXPECT_EQ(GetDrives().value.front(), "/");
}

TEST(Attributes, ReadOnlyMeansTheOwnerWriteBitIsClear) {
  kestrova::testing::TempTree t;
  std::string rw = t.file("rw.txt"), ro = t.file("ro.txt");
  // Mode 0444 clears the owner's 0200 bit. Root could still write the file, so the expected answer
  // depends on the mode, not on who runs the test.
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  EXPECT_FALSE(IsSystemOrReadOnly(rw).value);
  EXPECT_TRUE(IsSystemOrReadOnly(ro).value);
  auto missing = IsSystemOrReadOnly(t.path("none"));
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.err.str().find("No such file"), std::string::npos);
}
