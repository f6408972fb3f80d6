#include "osapi/file_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "osapi/user_database.h"

namespace osapi {

namespace {

// The raw calls: the C library's setgroups() changes every thread of the
// process; the kernel's call changes the calling thread only, and so do
// setfsuid and setfsgid.
long setThreadFsUid(uid_t uid)
{
    return ::syscall(SYS_setfsuid, uid);
}

long setThreadFsGid(gid_t gid)
{
    return ::syscall(SYS_setfsgid, gid);
}

bool setThreadGroups(std::vector<gid_t> const& groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// The thread's file-system uid and gid: setting an invalid id changes
// nothing and answers the current one.
uid_t threadFsUid()
{
    return static_cast<uid_t>(setThreadFsUid(static_cast<uid_t>(-1)));
}

gid_t threadFsGid()
{
    return static_cast<gid_t>(setThreadFsGid(static_cast<gid_t>(-1)));
}

std::vector<gid_t> threadGroups()
{
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) != count)
        groups.clear();
    return groups;
}

} // namespace

FileIdentity fileIdentityOf(UserEntry const& user)
{
    return {user.uid, user.gid, groupsOf(user)};
}

ScopedFileIdentity::ScopedFileIdentity(FileIdentity const& identity)
    : previousUid_(threadFsUid()), previousGid_(threadFsGid())
{
    if (previousUid_ == identity.uid && previousGid_ == identity.gid)
        return;
    previousGroups_ = threadGroups();
    changed_ = true;
    // Groups and group first: once the uid is no longer root's, the thread
    // may not change them.
    const bool taken = setThreadGroups(identity.groups) && (setThreadFsGid(identity.gid), threadFsGid() == identity.gid)
                       && (setThreadFsUid(identity.uid), threadFsUid() == identity.uid);
    if (!taken) {
        error_ = std::make_error_code(std::errc::operation_not_permitted);
        restore();
        changed_ = false;
    }
}

ScopedFileIdentity::~ScopedFileIdentity()
{
    if (changed_)
        restore();
}

void ScopedFileIdentity::restore()
{
    // The uid first: root's again, the thread may set its groups back.
    setThreadFsUid(previousUid_);
    setThreadFsGid(previousGid_);
    setThreadGroups(previousGroups_);
}

} // namespace osapi
