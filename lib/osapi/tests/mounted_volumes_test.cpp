/*
 * createMountedVolumes reads proc/self/mounts under a root directory and makes one volume per
 * line, in table order, with device, mount point and file system. Sizes come from statvfs on the
 * mount point under that root. Network file systems and mount points that cannot be asked keep
 * sizes of 0, and a missing table gives no volumes.
 */
#include "osapi/mounted_volumes.h"

#include <sys/statvfs.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(MountedVolumes, ListsEveryMountWithTheSizeOfThoseItMayAsk)
{
    fixtures::TempDir root;
    // \040 is the mount table's octal escape for a space, and the .keep files make the NFS and
    // disk mount points exist under the root; /gone is left absent on purpose.
    fixtures::writeTree(root.path(), {
        {"proc/self/mounts",
         "/dev/sda1 / ext4 rw,relatime 0 0\n"
         "server:/export /mnt/nfs nfs4 rw 0 0\n"
         "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
         "tmpfs /gone tmpfs rw 0 0\n"},
        {"mnt/nfs/.keep", ""},
        {"media/My Disk/.keep", ""},
    });
    struct statvfs rootFigures {};
    // root / "" ends in a slash and names the temporary root itself, where the mount point / is
    // looked up.
    ASSERT_EQ(::statvfs((root / "").c_str(), &rootFigures), 0);
    struct statvfs diskFigures {};
    ASSERT_EQ(::statvfs((root / "media/My Disk").c_str(), &diskFigures), 0);

    const auto volumes = osapi::createMountedVolumes(root.path())->volumes();
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0].device, "/dev/sda1");
    EXPECT_EQ(volumes[0].mountPoint, "/");
    EXPECT_EQ(volumes[0].fileSystem, "ext4");
    EXPECT_EQ(volumes[0].totalBytes, std::uint64_t(rootFigures.f_frsize) * rootFigures.f_blocks);
    EXPECT_GT(volumes[0].totalBytes, 0u);
    // A network file system is not asked: its server might not answer.
    EXPECT_EQ(volumes[1].device, "server:/export");
    EXPECT_EQ(volumes[1].fileSystem, "nfs4");
    EXPECT_EQ(volumes[1].totalBytes, 0u);
    EXPECT_EQ(volumes[1].freeBytes, 0u);
    // The table's escapes are undone.
    EXPECT_EQ(volumes[2].mountPoint, "/media/My Disk");
    EXPECT_EQ(volumes[2].totalBytes, std::uint64_t(diskFigures.f_frsize) * diskFigures.f_blocks);
    // A mount point that cannot be asked keeps sizes of 0.
    EXPECT_EQ(volumes[3].mountPoint, "/gone");
    EXPECT_EQ(volumes[3].totalBytes, 0u);

    // With no mount table under the root the list is empty rather than an error.
    EXPECT_TRUE(osapi::createMountedVolumes(root / "nowhere")->volumes().empty());
}

TEST(MountedVolumes, ThisMachinesRootHasItsSize)
{
    const auto volumes = osapi::systemMountedVolumes().volumes();
    const auto root = std::find_if(volumes.begin(), volumes.end(), [](auto const& v) { return v.mountPoint == "/"; });
    ASSERT_NE(root, volumes.end());
    struct statvfs figures {};
    ASSERT_EQ(::statvfs("/", &figures), 0);
    // The live root volume's total must equal statvfs's fragment size times its block count.
    EXPECT_EQ(root->totalBytes, std::uint64_t(figures.f_frsize) * figures.f_blocks);
}
