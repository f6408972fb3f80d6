// File-transfer events the backend reports: a file announced by the
// technician or the customer, its upload, download, cancellation or
// failure. Each event updates the file manager's record of the transfer and
// sends it to the session window, which keeps its list of transfers from
// these items. An upload the backend announces for the customer's side is
// started here; the file manager uploads only a file the customer offered,
// so a guid the backend makes up, or a path it names, uploads nothing.

#include <chrono>
#include <cstdint>

#include <protocol/schema/backend_channel_generated.h>

#include "common/logging/ilogger.h"
#include "protocol-composer/message_composer.h"
#include "protocol_text.h"
#include "service/filemanager/ifile_manager.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"

namespace corvale::service {

namespace mc = messagecomposer;
namespace FileTransferEvents = KinloProtocol::FileTransfer::FileTransferEvents;

namespace {

// The source the backend gives the technician's side; every other value is the customer's.
constexpr std::int16_t kTechnicianSource = 1;
constexpr std::chrono::milliseconds kDownloadProgressPeriod{1000};

bool fromTechnician(FileTransferEvents::Source source)
{
    return static_cast<std::int16_t>(source) == kTechnicianSource;
}

} // namespace

void SessionController::onFileTransferEventReceived(FileTransferEvents::FileTransferEventPayload const* event,
                                                    bool isMissed)
{
    std::string guid;
    auto status = common::FileTransferStatus::Unset;
    std::string cancelledBy;
    bool autoDownload = true;

    switch (event != nullptr ? event->event_type() : FileTransferEvents::FileTransferEvent_NONE) {
    case FileTransferEvents::FileTransferEvent_UploadStarted: {
        auto const* started = event->event_as_UploadStarted();
        guid = textOf(started->fileGuid());
        if (guid.empty())
            break;
        status = common::FileTransferStatus::New;
        autoDownload = started->isAutoDownload();
        if (fileManager_.getFileInfo(guid).path.empty()) {
            // A file the technician offers, or one of the customer's this
            // service has no record of; the path is only the name shown.
            common::FileTransferInfo info;
            info.path = textOf(started->fileName());
            info.name = info.path;
            info.size = static_cast<std::int64_t>(started->fileSizeKb()) * 1024;
            info.progress = 0;
            info.guid = guid;
            info.transferType = common::TransferType::ChatTransfer;
            info.status = common::FileTransferStatus::New;
            info.isAutoDownload = autoDownload;
            info.sender = fromTechnician(started->source()) ? technicianName_ : std::string();
            fileManager_.addFileInfo(guid, info);
        }
        if (!fromTechnician(started->source()))
            postTask([this, guid] { startUpload(guid); });
        break;
    }
    case FileTransferEvents::FileTransferEvent_UploadFinished:
        guid = textOf(event->event_as_UploadFinished()->fileGuid());
        status = common::FileTransferStatus::Finished;
        break;
    case FileTransferEvents::FileTransferEvent_DownloadStarted:
        guid = textOf(event->event_as_DownloadStarted()->fileGuid());
        status = common::FileTransferStatus::InProgress;
        if (!guid.empty())
            followDownload(guid, isMissed);
        break;
    case FileTransferEvents::FileTransferEvent_Cancelled: {
        auto const* cancelled = event->event_as_Cancelled();
        guid = textOf(cancelled->fileGuid());
        status = common::FileTransferStatus::Cancelled;
        if (fromTechnician(cancelled->source()))
            cancelledBy = technicianName_;
        break;
    }
    case FileTransferEvents::FileTransferEvent_Failed:
        guid = textOf(event->event_as_Failed()->fileGuid());
        status = common::FileTransferStatus::Failed;
        break;
    default:
        break;
    }

    if (guid.empty()) {
        logger_->warning("Empty file guid received with file transfer event.");
        return;
    }
    auto record = fileManager_.getFileInfo(guid);
    record.status = status;
    record.cancelledBy = cancelledBy;
    if (!autoDownload)
        record.isAutoDownload = false;
    fileManager_.updateFileInfo(guid, record);
    // Also for a replayed event: the window lists it as a live one. After the
    // chat lines the technician sent before it, as the technician sees it.
    sendToSessionWindowInTurn(interprocess::ipcmessages::FileTransferItem{record, false});
}

void SessionController::startUpload(std::string const& guid)
{
    fileManager_.sendFile(
        guid,
        [this](common::FileTransferInfo record) {
            sendComposed(mc::ComposeUploadFinishedMessage(sessionParams_.GetSessionId(), record));
        },
        // On the network platform's thread: the record is updated in a task.
        [this, guid](common::FileTransferProgressInfo progress) {
            postTask([this, guid, bytes = progress.transferredBytes] { fileManager_.updateFileProgress(guid, bytes); });
        });
}

void SessionController::followDownload(std::string const& guid, bool isMissed)
{
    queue_->push(
        [this, guid, isMissed](bool& reschedule, std::size_t) {
            auto record = fileManager_.getFileInfo(guid);
            record.status = common::FileTransferStatus::InProgress;
            if (record.size == 0 || connectionStopped_ || record.transferType != common::TransferType::ChatTransfer)
                return;
            sendToSessionWindow(interprocess::ipcmessages::FileTransferItem{record, isMissed});
            reschedule = true;
        },
        kDownloadProgressPeriod);
}

} // namespace corvale::service
