#pragma once
// One file transfer between customer and technician, as the service keeps it
// and the session window shows it.

#include <cstdint>
#include <string>

namespace common {

enum class TransferType : std::int32_t {
    ChatTransfer = 0,    // a file sent through the chat
    BrowserTransfer = 1, // taken by the technician through the file browser
    LogUpload = 2,       // a log file offered by a diagnostics command
    Unset = 3,
};

enum class FileTransferStatus : std::int32_t {
    New = 0,
    InProgress = 1,
    Cancelled = 2,
    Failed = 3,
    Finished = 4,
    Unset = 5,
};

struct FileTransferInfo {
    // Stamps `time` with the current time.
    FileTransferInfo();

    std::string sender;
    std::string cancelledBy;
    std::string path;     // upload source or download target
    std::string name;     // file name without folders
    std::int64_t size = 0; // bytes; -1 when unknown
    std::int64_t progress = 0;
    std::string guid;
    TransferType transferType = TransferType::Unset;
    FileTransferStatus status = FileTransferStatus::Unset;
    bool isAutoDownload = true;
    std::int64_t time; // creation, milliseconds since 1970-01-01 00:00 UTC
};

} // namespace common
