#pragma once
// One folder listing as the file manager makes it for the technician's file
// browser, and as the folder-content message carries it to the backend.

#include <cstdint>
#include <string>
#include <vector>

namespace common {

struct EntryInfo {
    std::string name;      // the entry's file name
    std::int64_t size = 0; // bytes
    // Seconds since 1970-01-01 00:00, shifted by the local UTC offset.
    std::int64_t lastModified = 0;
    bool isDirectory = false;
};

struct FMFolderContent {
    enum Error : std::int32_t {
        NoError = 0,
        NotListed = 1, // the path is empty, not a folder, or the walk failed
        PermissionDenied = 2,
    };

    std::string path;                 // the folder listed
    std::int32_t reservedNumber1 = 0; // always 0 here; carried as it is
    std::int32_t reservedNumber2 = 0; // always 0 here; carried as it is
    std::vector<EntryInfo> entries;   // in the order of the directory walk
    std::int32_t error = NoError;
};

} // namespace common
