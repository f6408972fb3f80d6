#include "service-runtime/processmutex/process_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/util/safe_name.h"
#include "osapi/files.h"
#include "osapi/system_root.h"

namespace common {

namespace {

constexpr mode_t kPidFileMode = 0644;
// How often createMutex() starts over when the file it locked was deleted
// meanwhile by the instance that held it before.
constexpr int kLockAttempts = 8;

template <class Call>
int retryOnInterrupt(Call call)
{
    int result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

fmt_ec<std::error_code> systemError(int error)
{
    return fmt_ec{std::error_code(error, std::system_category())};
}

int openPidFile(std::filesystem::path const& path, int extraFlags, std::error_code& error)
{
    return osapi::openRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | extraFlags, kPidFileMode, error).release();
}

// Opens the file, creating it when it is missing. An existing file is opened
// without O_CREAT, which the kernel may refuse for another user's file in a
// sticky folder such as /var/tmp even when opening it is allowed.
int openOrCreatePidFile(std::filesystem::path const& path, std::error_code& error)
{
    for (;;) {
        const int fd = openPidFile(path, 0, error);
        if (error != std::errc::no_such_file_or_directory)
            return fd;
        const int created = openPidFile(path, O_CREAT | O_EXCL, error);
        if (error != std::errc::file_exists)
            return created;
    }
}

bool isRegularFile(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Whether `path` still names the file open as `fd`.
bool pathNamesFile(std::filesystem::path const& path, int fd)
{
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}

// Deletes the file, but only while `fd` holds its lock and the path still
// names it: a file someone else may hold is never deleted.
void deleteLockedFile(std::filesystem::path const& path, int fd)
{
    if (pathNamesFile(path, fd))
        ::unlink(path.c_str());
}

void unlockAndClose(int fd)
{
    retryOnInterrupt([fd] { return ::flock(fd, LOCK_UN); });
    ::close(fd);
}

} // namespace

std::string getProcessMutexName(ApplicationType type, std::string const& companyId)
{
    if (!util::isSafeNamePart(companyId)) {
        FmtLogger("ProcessMutex")
            .error("Refusing the company id for the process mutex name: only letters, digits, '_' and '-' are allowed");
        return {};
    }
    if (type == ApplicationType::LeaveBehindAttended)
        type = ApplicationType::Attended;
    return fmt::format("{}{}_{}", "Helmora", ToString(type), companyId);
}

ProcessMutex::ProcessMutex(std::string const& name, MutexMode mode)
{
    if (name.empty())
        return;
    if (!util::isSafeNamePart(name)) {
        logger_.error("Refusing the process mutex name: only letters, digits, '_' and '-' are allowed");
        return;
    }
    switch (mode) {
    case MutexMode::Service:
        path_ = osapi::systemPath(fmt::format("/var/run/{}Service.pid", name));
        break;
    case MutexMode::User:
        path_ = osapi::systemPath(fmt::format("/var/tmp/{}.pid", name));
        break;
    }
}

ProcessMutex::~ProcessMutex()
{
    if (!descriptor_)
        return;
    deleteLockedFile(path_, *descriptor_);
    unlockAndClose(*descriptor_);
}

int ProcessMutex::createMutex()
{
    logger_.info("Create process mutex: {}", path_.string());
    if (path_.empty()) {
        logger_.error("Failed to check process mutex. Mutex name is empty!");
        return kError;
    }
    if (descriptor_)
        return kLocked;

    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        std::error_code openError;
        const int fd = openOrCreatePidFile(path_, openError);
        if (openError) {
            logger_.error("Could not create PID file {}, error: {}", path_.string(), fmt_ec{openError});
            return kError;
        }
        if (!isRegularFile(fd)) {
            ::close(fd);
            logger_.error("Could not create PID file {}, error: {}", path_.string(), "not a regular file");
            return kError;
        }
        if (retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                logger_.error("Could not lock PID file {}, another instance is already running.", path_.string());
                return kHeldElsewhere;
            }
            logger_.error("Could not lock PID file {}, error: {}", path_.string(), systemError(error));
            return kError;
        }
        // The instance that held the file before may have deleted it between
        // our open and our lock; a lock on a deleted file excludes nobody.
        if (!pathNamesFile(path_, fd)) {
            unlockAndClose(fd);
            continue;
        }
        if (::fchmod(fd, kPidFileMode) != 0 && errno != EPERM) {
            const int error = errno;
            logger_.error("Could not change permissions of PID file {}, error: {}", path_.string(),
                          systemError(error));
            deleteLockedFile(path_, fd);
            unlockAndClose(fd);
            return kError;
        }
        descriptor_ = fd;
        return kLocked;
    }
    logger_.error("Could not lock PID file {}, error: {}", path_.string(), "it was replaced while locking");
    return kError;
}

int ProcessMutex::checkMutex() const
{
    logger_.info("Check process mutex: {}", path_.string());
    if (path_.empty()) {
        logger_.error("Failed to check process mutex. Mutex name is empty!");
        return kError;
    }

    std::error_code openError;
    const int fd = openPidFile(path_, 0, openError);
    if (openError) {
        if (openError == std::errc::no_such_file_or_directory)
            return kNotHeld;
        logger_.error("Cannot open PID file {}, error: {}", path_.string(), fmt_ec{openError});
        return kError;
    }
    if (retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        logger_.info("Mutex file exists, but it is not locked");
        deleteLockedFile(path_, fd);
        unlockAndClose(fd);
        return kNotHeld;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return kHeldElsewhere;
    logger_.error("Could not lock PID file {}, error: {}", path_.string(), systemError(error));
    return kError;
}

} // namespace common
