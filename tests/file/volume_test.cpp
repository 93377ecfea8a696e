/*
 * Covers posix::VolumeImpl, which answers questions about the mount holding a root path. It reads
 * a mountinfo-format table and a sysfs tree, both passed as paths so the fixture can fake them in
 * a TempDir. MountTable::Parse turns the text into mount records, and Find picks the record that
 * covers a path. The volume reports its file-system name and sparse-file support from the mount's
 * type, and judges IsUsb from the device's sysfs path. A mount that vanishes from the table after
 * construction makes every query throw InaccessibleException.
 */
#include "file/posix/volume_impl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "file/file_exceptions.h"
#include "file/posix/mount_table.h"
#include "support/temp_dir.h"

namespace ombrix::file {
namespace {

namespace fs = std::filesystem;

TEST(VolumeClassify, OnlyExactNamesHaveAKind) {
  posix::VolumeImpl volume("/", "/dev/sda1");
  // Matching is exact and case-sensitive: "ntfs", "EXFAT" and a bare "FAT" all fall to Other.
  EXPECT_EQ(volume.ClassifyFileSystem("NTFS"), FileSystemKind::NTFS);
  EXPECT_EQ(volume.ClassifyFileSystem("FAT32"), FileSystemKind::FAT32);
  EXPECT_EQ(volume.ClassifyFileSystem("exFAT"), FileSystemKind::exFAT);
  EXPECT_EQ(volume.ClassifyFileSystem("ntfs"), FileSystemKind::Other);
  EXPECT_EQ(volume.ClassifyFileSystem("FAT"), FileSystemKind::Other);
  EXPECT_EQ(volume.ClassifyFileSystem("EXFAT"), FileSystemKind::Other);
  EXPECT_EQ(volume.ClassifyFileSystem("ext4"), FileSystemKind::Other);
}

TEST(MountTable, ParsesOptionalFieldsAndEscapes) {
  // The first line has two optional fields before the "-" separator, and the second escapes a
  // space as \040. The garbage line is dropped, which leaves three records.
  auto table = posix::MountTable::Parse(
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 shared:2 - ext3 /dev/root rw\n"
      "37 36 8:17 / /media/My\\040Stick rw - vfat /dev/sdb1 rw\n"
      "garbage line\n"
      "38 36 0:40 / /mnt/parentx rw - tmpfs tmpfs rw\n");
  ASSERT_EQ(table.Mounts().size(), 3u);
  EXPECT_EQ(table.Mounts()[0].fileSystemType, "ext3");
  // major comes from the major:minor field, 98 of 98:0.
  EXPECT_EQ(table.Mounts()[0].major, 98u);
  EXPECT_EQ(table.Mounts()[1].mountPoint, "/media/My Stick");
  EXPECT_EQ(table.Find("/media/My Stick/file")->source, "/dev/sdb1");
  // Find matches whole path components. /mnt/parentx/a belongs to /mnt/parentx, and /mnt/parent/a
  // to /mnt/parent, although /mnt/parent is a string prefix of the other mount point.
  EXPECT_EQ(table.Find("/mnt/parentx/a")->fileSystemType, "tmpfs");
  EXPECT_EQ(table.Find("/mnt/parent/a")->fileSystemType, "ext3");
  // This table has no root mount, so nothing covers /elsewhere.
  EXPECT_FALSE(table.Find("/elsewhere").has_value());
}

class VolumeTest : public ::testing::Test {
 protected:
  VolumeTest() {
    // sysfs: one disk behind a USB bus, one on the PCI bus.
    fs::create_directories(dir.path() / "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb/sdb1");
    fs::create_directories(dir.path() / "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/sda1");
    fs::create_directories(dir.path() / "sys/dev/block");
    // Each sys/dev/block/<major>:<minor> link resolves to a device directory. 8:17 leads through
    // the usb2 bus, and 8:1 through ata1.
    fs::create_directory_symlink("../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb/sdb1",
                                 dir.path() / "sys/dev/block/8:17");
    fs::create_directory_symlink("../../devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/sda1",
                                 dir.path() / "sys/dev/block/8:1");
    // /run/user has no block device, and 8:33 for /media/gone has no entry under sys/dev/block.
    Mounts(
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 21 8:17 / /media/stick rw - exfat /dev/sdb1 rw\n"
        "41 21 0:45 / /run/user rw - tmpfs tmpfs rw\n"
        "42 21 8:33 / /media/gone rw - vfat /dev/sdc1 rw\n");
  }
  void Mounts(const std::string& text) { dir.Write("mountinfo", text); }
  posix::VolumeImpl Volume(const std::string& root) {
    // The device name is left empty. The table and the sysfs root both come from the TempDir, so
    // the volume reads only the fake files.
    return posix::VolumeImpl(root, "", (dir.path() / "mountinfo").string(), (dir.path() / "sys").string());
  }

  ombrix::test::TempDir dir;
};

TEST_F(VolumeTest, UsbDeviceIsDetectedThroughItsBus) {
  EXPECT_TRUE(Volume("/media/stick").IsUsb());
  EXPECT_FALSE(Volume("/").IsUsb());
}

TEST_F(VolumeTest, MountWithoutBlockDeviceCannotBeAskedAboutUsb) {
  // With no device to follow, IsUsb throws rather than answering false.
  EXPECT_THROW(Volume("/run/user").IsUsb(), InaccessibleException);
  EXPECT_THROW(Volume("/media/gone").IsUsb(), InaccessibleException);  // no device in sysfs
}

TEST_F(VolumeTest, NamesAndSparseSupport) {
  EXPECT_EQ(Volume("/media/stick").GetFileSystemName(), "exFAT");
  // The table's "exfat" is reported as exFAT and gives no sparse support, while ext4 and tmpfs do.
  EXPECT_FALSE(Volume("/media/stick").SupportsSparseFiles());
  EXPECT_EQ(Volume("/").GetFileSystemName(), "ext4");
  EXPECT_TRUE(Volume("/").SupportsSparseFiles());
  EXPECT_TRUE(Volume("/run/user").SupportsSparseFiles());
  // The sparse answer for vfat comes without the sysfs device that IsUsb lacked for the same
  // mount.
  EXPECT_FALSE(Volume("/media/gone").SupportsSparseFiles());
}

TEST_F(VolumeTest, RemovedVolumeMakesEveryQueryInaccessible) {
  auto stick = Volume("/media/stick");
  // mountinfo is rewritten after the volume was built, dropping /media/stick. The existing volume
  // must notice this on each query.
  Mounts("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  EXPECT_THROW(stick.GetFileSystemName(), InaccessibleException);
  EXPECT_THROW(stick.IsUsb(), InaccessibleException);
  EXPECT_THROW(stick.SupportsSparseFiles(), InaccessibleException);
  // A missing table counts as inaccessible too, even for the root mount.
  fs::remove(dir.path() / "mountinfo");
  EXPECT_THROW(Volume("/").GetFileSystemName(), InaccessibleException);
}

// btrfs and ZFS mounts carry an anonymous device number; their source names the device.
TEST_F(VolumeTest, AnonymousDeviceIsFoundThroughItsSource) {
  // sys/class/block/<name> links let a source such as /dev/sdb1 be resolved when the major:minor
  // (major 0) leads nowhere.
  fs::create_directories(dir.path() / "sys/class/block");
  fs::create_directory_symlink("../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb/sdb1",
                               dir.path() / "sys/class/block/sdb1");
  fs::create_directory_symlink("../../devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/sda1",
                               dir.path() / "sys/class/block/sda1");
  // Every mount uses major 0, and only sda1 and sdb1 have sys/class/block links. /pool names sdc1,
  // which has none, /crypt a mapper device, /up a path with "..", and /tank a pool name.
  Mounts(
      "21 1 0:31 / / rw - btrfs /dev/sda1 rw\n"
      "40 21 0:52 / /media/stick rw - btrfs /dev/sdb1 rw\n"
      "41 21 0:45 / /run/user rw - tmpfs tmpfs rw\n"
      "42 21 0:60 / /pool rw - zfs /dev/sdc1 rw\n"
      "43 21 0:61 / /crypt rw - btrfs /dev/mapper/luks rw\n"
      "44 21 0:62 / /up rw - btrfs /dev/../sda1 rw\n"
      "45 21 0:63 / /tank rw - zfs tank/home rw\n");
  EXPECT_FALSE(Volume("/").IsUsb());
  EXPECT_TRUE(Volume("/media/stick").IsUsb());
  // None of these sources resolves to a listed device, so each query throws instead of answering
  // false.
  for (const std::string root : {"/run/user", "/pool", "/crypt", "/up", "/tank"}) {
    EXPECT_THROW(Volume(root).IsUsb(), InaccessibleException) << root;
  }
}
}  // namespace
}  // namespace ombrix::file
