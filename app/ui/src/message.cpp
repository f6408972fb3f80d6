/*
 * Defines the constructors for a chat message and for the progress record of a file sent through
 * chat; each takes its strings by value and moves them into the fields.
 */
#include "ui/message.h"

namespace corvale::ui {

// The starting state depends on who sends the file: a customer upload starts as waitingForUpload,
// and any other transfer starts as waitingForPathSelection until a save path is chosen.
Message::FileSendProgressInfo::FileSendProgressInfo(QString fileName, QString guid, QString filePath,
                                                    std::int64_t fileSize, bool customerUpload)
    : fileName(std::move(fileName)), guid(std::move(guid)), filePath(std::move(filePath)), fileSize(fileSize),
      customerUpload(customerUpload),
      state(customerUpload ? FileTransferState::waitingForUpload : FileTransferState::waitingForPathSelection)
{
}

Message::Message(QString text, QString sender, std::int64_t timestamp, Type type)
    : timestamp(timestamp), text(std::move(text)), sender(std::move(sender)), type(type)
{
}

} // namespace corvale::ui
