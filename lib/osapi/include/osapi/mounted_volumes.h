#pragma once
// The mounted file systems with their size and free space.
//
// The Linux source reads the mount table /proc/self/mounts under its root (the
// mounts the process sees) and asks statvfs about each mount point, also under
// the root. Network file systems (NFS, SMB/CIFS, AFS, Ceph, GlusterFS, SSHFS,
// 9P) are not asked: a server that does not answer would block the caller, so
// their sizes stay 0, as do those of a mount point statvfs cannot read.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace osapi {

struct MountedVolume {
    std::string device;     // what is mounted: "/dev/sda1", "tmpfs", "server:/export"
    std::string mountPoint; // where
    std::string fileSystem; // its type: "ext4", "tmpfs", "nfs4"
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0; // free blocks, those kept for the superuser included
};

class IMountedVolumes {
public:
    virtual ~IMountedVolumes() = default;

    // Every mount, in the table's order; empty when the table cannot be read.
    virtual std::vector<MountedVolume> volumes() const = 0;
};

// The machine's, from /proc/self/mounts.
IMountedVolumes const& systemMountedVolumes();
// From <root>/proc/self/mounts, for a folder tree that stands in for the machine's.
std::unique_ptr<IMountedVolumes> createMountedVolumes(std::filesystem::path root);

} // namespace osapi
