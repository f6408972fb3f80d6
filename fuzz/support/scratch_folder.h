#pragma once
// A fuzz target's own folder for the files it makes from its inputs, under
// the system's temporary folder and removed when the process exits.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

// Made once per process, at start-up; `name` begins the folder's name.
inline std::filesystem::path makeScratchFolder(std::string const& name)
{
    static std::filesystem::path folder;
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    folder = pattern;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return folder;
}

} // namespace fuzzing
