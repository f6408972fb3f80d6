#pragma once
// Where the application lives on disk and where it may write.
//
// The program is laid out as an application bundle,
//   <main path>/<Name>.app/Contents/MacOS/<executable>
// or runs as a bare executable, in which case the folder of the executable is
// the main path.

#include <filesystem>
#include <string>

namespace common::util {

// The full path of the running executable.
std::filesystem::path getExecutablePathAndFilename();

// The folder of the running executable, without a trailing separator.
std::filesystem::path getExecutablePath();

// The folder that holds the application bundle (or the bare executable).
std::filesystem::path getApplicationMainPath();

// "<main path>/appdata", created when missing so that every user's process
// can write there (mode 1777: everyone may create files, only their owners
// may remove them). Empty when the folder cannot be made.
std::filesystem::path getUserWritePath();

// The bundle's resource folder, "<Name>.app/Contents/Resources" (for a bare
// executable, its own folder).
std::filesystem::path getResourcePath();

// The process's current directory as UTF-8 text; empty when the system
// cannot say.
std::string getWorkingPath();

// Makes `folder` the current directory of the whole process when it is an
// existing folder; otherwise does nothing.
void setWorkingPath(std::filesystem::path const& folder);

// The main path for an executable at `executable` (bundle or bare).
std::filesystem::path applicationMainPathFor(std::filesystem::path const& executable);
// The resource folder for an executable at `executable` (bundle or bare).
std::filesystem::path resourcePathFor(std::filesystem::path const& executable);

} // namespace common::util
