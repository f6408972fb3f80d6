#pragma once
// Where the application lives on disk, where it may write, and the process's
// working folder.
//
// The program is laid out as an application bundle,
//   <main path>/<Name>.app/Contents/MacOS/<executable>
// or runs as a bare executable, in which case the folder of the executable is
// both its bundle and its main path (see osapi/main_bundle.h).
//
// Each path function has an overload that takes the bundle to ask; the plain
// one asks the running program's.

#include <filesystem>
#include <string>

namespace osapi {
class IMainBundle;
}

namespace common::util {

// The full path of the running executable: made canonical (links followed,
// "." and ".." removed) when it exists, else only lexically normalised.
std::filesystem::path getExecutablePathAndFilename();
std::filesystem::path getExecutablePathAndFilename(osapi::IMainBundle const& bundle);

// The executable's folder, without a trailing separator.
std::filesystem::path getExecutablePath();
std::filesystem::path getExecutablePath(osapi::IMainBundle const& bundle);

// The bundle folder "<Name>.app" (canonical like the executable's path), or
// the executable's folder for a bare executable.
std::filesystem::path getApplicationBundlePath();
std::filesystem::path getApplicationBundlePath(osapi::IMainBundle const& bundle);

// The folder that holds the application bundle, or the executable's folder
// when the program does not run from a bundle.
std::filesystem::path getApplicationMainPath();
std::filesystem::path getApplicationMainPath(osapi::IMainBundle const& bundle);

// "<main path>/appdata", the folder that every role of the product, whatever
// user it runs as, writes its logs to. Created when missing as a shared folder
// (see createAndSetFullAccessRightsToDirectory); empty when it cannot be made,
// which callers treat as having no writable folder.
std::filesystem::path getUserWritePath();
std::filesystem::path getUserWritePath(osapi::IMainBundle const& bundle);

// The bundle's resource folder, "<Name>.app/Contents/Resources" (for a bare
// executable, its own folder).
std::filesystem::path getResourcePath();

// The main path and the resource folder for an executable at `executable`.
std::filesystem::path applicationMainPathFor(std::filesystem::path const& executable);
std::filesystem::path resourcePathFor(std::filesystem::path const& executable);

// Makes a folder that every user may write to. When anything already exists
// at `folder` nothing is changed and the result is true. Otherwise the folder
// is created with its missing parents, and the folder itself (not the parents)
// gets mode 1777: everyone may create files, but only a file's owner may
// remove or rename it. False, with an error logged, when it cannot be created.
// A process running as root must open files in such a folder without
// following symbolic links and check that it owns them (openOwnFile() in
// files.h).
bool createAndSetFullAccessRightsToDirectory(std::wstring const& folder);

// Makes a folder that only its owner may write to, for folders used by root
// alone. Creates it (mode 0755) with its missing parents; an existing folder
// owned by the effective user is set to 0755. False when the folder cannot be
// made, or when something else is at the path: a symbolic link, a file, or a
// folder that belongs to another user.
bool createOwnerOnlyDirectory(std::filesystem::path const& folder);

// The process's current folder as UTF-8 text; empty when it cannot be read.
std::string getWorkingPath();

// Makes `folder` the process's current folder (for every thread) when it is
// an existing folder; otherwise nothing changes.
void setWorkingPath(std::filesystem::path const& folder);

} // namespace common::util

namespace common {

// The process's log file (SinkType::File of the log manager):
// <user write path>/<stem of executablePath><extension>; the bare name when the
// user write path cannot be made.
std::filesystem::path defaultFileLogSinkPath(std::string const& executablePath, std::string const& extension);

} // namespace common
