#pragma once
// One running instance per role and company.
//
// A registered service locks its PID file for the life of the process with a
// non-blocking exclusive flock(); the file's content is never written or
// read. The file lives in the system root (osapi::systemPath):
//   mode Service: "/var/run/<name>Service.pid"
//   mode User:    "/var/tmp/<name>.pid"
// It is created with mode 0644 by whoever locks it first, opened without
// following symbolic links, and deleted only by the holder of its lock (the
// locker checks after locking that the path still names the file it locked),
// so two processes never both believe they hold it.
//
// Every failure is logged at error level through the logger "ProcessMutex"
// and reported by the result; nothing throws. The object is used on one
// thread.

#include <filesystem>
#include <optional>
#include <string>

#include "common/application/application_type.h"
#include "common/logging/ilogger.h"

namespace common {

// "Helmora<role>_<companyId>", the role by its name (LeaveBehindAttended is
// named as Attended), e.g. "HelmoraAttended_acme". A company id with any
// character other than letters, digits, '_' and '-' is refused: the result is
// empty and an error is logged.
std::string getProcessMutexName(ApplicationType type, std::string const& companyId);

class ProcessMutex {
public:
    enum class MutexMode : int {
        User = 0,
        Service = 1,
    };

    // Results of createMutex() and checkMutex().
    static constexpr int kLocked = 0;        // this object now holds the lock (createMutex)
    static constexpr int kHeldElsewhere = 1; // another process holds it
    static constexpr int kError = 2;         // bad name, or the file could not be made, opened or locked
    static constexpr int kNotHeld = 3;       // nobody holds it (checkMutex)

    // Touches no file. A name that is empty or not a safe file-name part
    // (letters, digits, '_', '-') leaves the object without a path: both
    // operations then give kError.
    ProcessMutex(std::string const& name, MutexMode mode);
    // Deletes the file and releases the lock when this object holds it.
    ~ProcessMutex();
    ProcessMutex(ProcessMutex const&) = delete;
    ProcessMutex& operator=(ProcessMutex const&) = delete;

    // Takes the lock and keeps it: kLocked, kHeldElsewhere or kError.
    int createMutex();
    // Probes the lock without keeping it: kHeldElsewhere, kNotHeld or kError.
    // A file that nobody holds is stale and is deleted.
    int checkMutex() const;

    // The PID file (empty for a refused name).
    std::filesystem::path const& path() const { return path_; }

private:
    FmtLogger logger_{"ProcessMutex"};
    std::filesystem::path path_;
    std::optional<int> descriptor_;
};

} // namespace common
