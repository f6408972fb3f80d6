/*
 * Lists mounted file systems from a mount table located under a chosen root. For each local mount
 * point it adds total and free byte counts from statvfs, while network file systems are listed
 * without sizes. Each call rereads the table.
 */
#include "osapi/mounted_volumes.h"

#include <mntent.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "system_text.h"

namespace osapi {

namespace {

// File systems whose statvfs may wait on a server.
bool isNetworkFileSystem(std::string_view type)
{
    // Types compare exactly, so FUSE types appear here with their "fuse." prefix.
    static constexpr std::array<std::string_view, 13> kTypes = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "afs", "ceph", "glusterfs", "fuse.glusterfs",
        "fuse.sshfs", "fuse.cephfs", "9p", "ncpfs",
    };
    return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

class LinuxMountedVolumes final : public IMountedVolumes {
public:
    explicit LinuxMountedVolumes(std::filesystem::path root)
        : root_(std::move(root)), mounts_(underRoot(root_, "/proc/self/mounts"))
    {
    }

    std::vector<MountedVolume> volumes() const override
    {
        std::vector<MountedVolume> volumes;
        // An unreadable table gives an empty list, not an error.
        FILE* table = ::setmntent(mounts_.c_str(), "re");
        if (!table)
            return volumes;
        mntent entry{};
        // Holds the strings of one entry. getmntent_r overwrites it on each call, so entry's
        // pointers are good only until the next call.
        char buffer[4 * 4096];
        // getmntent_r undoes the table's octal escapes ("\040" for a blank).
        while (::getmntent_r(table, &entry, buffer, sizeof buffer)) {
            MountedVolume volume{entry.mnt_fsname, entry.mnt_dir, entry.mnt_type};
            struct statvfs figures {};
            if (!isNetworkFileSystem(volume.fileSystem)
                && ::statvfs(underRoot(root_, volume.mountPoint).c_str(), &figures) == 0) {
                // Widened before multiplying so that 32-bit fields cannot overflow: 4096-byte
                // fragments times 2000000 blocks gives 8192000000.
                volume.totalBytes = std::uint64_t(figures.f_frsize) * figures.f_blocks;
                // f_bfree also counts blocks reserved for root as free, unlike f_bavail.
                volume.freeBytes = std::uint64_t(figures.f_frsize) * figures.f_bfree;
            }
            // Volumes whose statvfs failed or was skipped are still kept, with their sizes left as
            // initialized.
            volumes.push_back(std::move(volume));
        }
        ::endmntent(table);
        return volumes;
    }

private:
    std::filesystem::path root_;
    std::filesystem::path mounts_;
};

} // namespace

IMountedVolumes const& systemMountedVolumes()
{
    static const LinuxMountedVolumes volumes("/");
    return volumes;
}

std::unique_ptr<IMountedVolumes> createMountedVolumes(std::filesystem::path root)
{
    return std::make_unique<LinuxMountedVolumes>(std::move(root));
}

} // namespace osapi
