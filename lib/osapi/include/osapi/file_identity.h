#pragma once
// Doing file work with another user's rights, on the calling thread only.
//
// A service that runs as root and reads, lists or writes files on a user's
// behalf takes that user's file-system identity (its uid, primary group and
// supplementary groups) on the thread that does the work: the kernel then
// checks every open, listing and creation as it would for the user, and what
// is created belongs to the user. Other threads of the process keep theirs;
// a thread started meanwhile inherits it.

#include <sys/types.h>

#include <system_error>
#include <vector>

namespace osapi {

struct UserEntry;

struct FileIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups
};

// The identity of `user`: its uid, primary group and the groups the user
// database lists for it.
FileIdentity fileIdentityOf(UserEntry const& user);

// Takes an identity on this thread until the scope ends.
class ScopedFileIdentity {
public:
    // When the thread already has the identity's uid and group nothing
    // changes; otherwise the change needs the right to change identities
    // (root's), and without it error() is EPERM and the thread is as before.
    explicit ScopedFileIdentity(FileIdentity const& identity);
    // Gives the thread back the identity it had.
    ~ScopedFileIdentity();
    ScopedFileIdentity(ScopedFileIdentity const&) = delete;
    ScopedFileIdentity& operator=(ScopedFileIdentity const&) = delete;

    std::error_code error() const { return error_; }

private:
    void restore();

    bool changed_ = false;
    uid_t previousUid_ = 0;
    gid_t previousGid_ = 0;
    std::vector<gid_t> previousGroups_;
    std::error_code error_;
};

} // namespace osapi
