#pragma once
// Removing the application from disk once a role that was only ever meant to
// run once (a downloaded program) has ended.

#include <filesystem>

namespace osapi {
class IMainBundle;
}

namespace common {
class IParams;
}

namespace common::util {

// Removes the application's own bundle ("<Name>.app", or the folder of a bare
// executable) with everything in it, unless the parameter "NoDel" reads as
// true. The folder that holds the bundle, and everything beside the bundle,
// stays. Failures are logged (logger "cleanUpApplicationFiles"), never
// reported: see isSafeToRemoveApplicationFolder() for what is refused.
void cleanUpApplicationFiles(const common::IParams& params);
void cleanUpApplicationFiles(const common::IParams& params, osapi::IMainBundle const& bundle);

// Whether `folder`, an absolute canonical path, may be removed as an
// application's bundle. Refused are the root and folders right below it, the
// system root (HELMORA_ROOT) and every home folder (of the user database and
// of $HOME) with all their parents, the folders right inside a home folder
// (Downloads, Desktop) unless they are ".app" bundles, the folders right
// below /var, /private, /Library, /home and /Users, and everything inside
// /bin, /boot, /dev, /etc, /lib*, /proc, /run, /sbin, /sys, /usr and /System
// that is not a ".app" bundle. Inside the system root the same rules apply to
// the path below it as well.
bool isSafeToRemoveApplicationFolder(std::filesystem::path const& folder);

} // namespace common::util
