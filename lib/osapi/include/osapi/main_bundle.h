#pragma once
// The application bundle the running program belongs to.
//
// The program is installed in the bundle layout
//   <folder>/<Name>.app/Contents/MacOS/<executable>
// with its resources in <Name>.app/Contents/Resources. A program started
// outside that layout (a bare executable) is its own bundle: the bundle path is
// then the executable's folder.

#include <filesystem>
#include <memory>

namespace osapi {

class IMainBundle {
public:
    virtual ~IMainBundle() = default;

    // The full path of the bundle's executable, as the system reports it.
    virtual std::filesystem::path executablePath() const = 0;
    // "<folder>/<Name>.app" in the bundle layout, else the executable's folder.
    virtual std::filesystem::path bundlePath() const = 0;
};

// The running program's bundle, from "/proc/self/exe".
IMainBundle const& mainBundle();

// The bundle of an executable at `executable` (a program about to be started,
// or a test's layout).
std::unique_ptr<IMainBundle> bundleOfExecutable(std::filesystem::path executable);

// The bundle path for an executable at `executable`, by the rule above.
std::filesystem::path bundlePathOf(std::filesystem::path const& executable);

} // namespace osapi
