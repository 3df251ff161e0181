#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "platform/platform.h"
#include "support/temp_tree.h"

using namespace kestrova;
using namespace kestrova::platform;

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

TEST(Drives, RootsVariableReplacesTheListAndDropsMissingFolders) {
  kestrova::testing::TempTree t;
  std::string a = t.dir("a"), b = t.dir("b");
  setenv("KESTROVA_ROOTS", (a + ":" + t.path("missing") + ":" + b).c_str(), 1);
  LogCapture cap;
  auto d = GetDrives();
  unsetenv("KESTROVA_ROOTS");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value, (std::vector<std::string>{a, b}));
  EXPECT_TRUE(cap.contains("[INFO] Detected drives: [" + a + " " + b + "]"));
  EXPECT_EQ(GetDrives().value.front(), "/");
}

TEST(Attributes, ReadOnlyMeansTheOwnerWriteBitIsClear) {
  kestrova::testing::TempTree t;
  std::string rw = t.file("rw.txt"), ro = t.file("ro.txt");
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  EXPECT_FALSE(IsSystemOrReadOnly(rw).value);
  EXPECT_TRUE(IsSystemOrReadOnly(ro).value);
  auto missing = IsSystemOrReadOnly(t.path("none"));
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.err.str().find("No such file"), std::string::npos);
}
