#pragma once
// One row of the chat window's conversation: a line the customer wrote, a
// line the technician wrote, a system notice, or a file transfer with its
// progress. Main thread only.

#include <cstdint>
#include <memory>

#include <QString>

namespace corvale::ui {

// Where a file transfer stands.
enum class FileTransferState : int {
    waitingForPathSelection = 0, // incoming; the customer has not chosen where to save it
    waitingForDownload = 1,      // save location chosen; no progress reported yet
    waitingForUpload = 2,        // the customer's own file; no progress reported yet
    uploadInProgress = 3,
    downloadInProgress = 4,
};

struct Message {
    enum class Type : int {
        chatOwn = 0,   // a line of the customer's own
        chatAgent = 1, // a line of the technician's
        system = 2,    // a system notice
        fileTransfer = 3,
    };

    // A file transfer's progress, shared between its row and the window.
    struct FileSendProgressInfo {
        // The state starts as waitingForUpload for the customer's own upload,
        // else as waitingForPathSelection.
        FileSendProgressInfo(QString fileName, QString guid, QString filePath, std::int64_t fileSize,
                             bool customerUpload);

        const QString fileName; // the path's last component
        const QString guid;     // the transfer's id, compared exactly
        const QString filePath;
        const std::int64_t fileSize;
        std::int64_t bytesSent = 0;
        const bool customerUpload;
        FileTransferState state;
    };

    Message(QString text, QString sender, std::int64_t timestamp, Type type);

    std::int64_t timestamp; // milliseconds since 1970-01-01 UTC
    QString text;           // the line, the notice, or the file item's status
    QString sender;         // the writer's name; "system" for notices; the file name for file items
    Type type;
    std::shared_ptr<FileSendProgressInfo> fileSendProgressInfo; // file items only
};

} // namespace corvale::ui
