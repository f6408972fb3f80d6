// File-transfer events from the backend: the file manager's records, the
// items that keep the session window's list of transfers, the customer's
// uploads the backend announces, and the download's progress every second.

#include <thread>

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>
#include <protocol/schema/backend_channel_generated.h>

#include "common/util/time.h"
#include "session_controller_reading_test_support.h"

namespace corvale::service::testing_support {
namespace {

namespace FileTransferEvents = KinloProtocol::FileTransfer::FileTransferEvents;
using common::FileTransferInfo;
using common::FileTransferStatus;
using common::TransferType;
using interprocess::ipcmessages::FileTransferItem;

// A record as one line: what the window reads of it.
std::string describe(FileTransferInfo const& info)
{
    // Both enums are printed as their integer values, so the expected strings in the tests carry
    // numbers such as status=0 rather than names.
    return fmt::format("guid={} status={} type={} path='{}' name='{}' size={} progress={} sender='{}' "
                       "cancelledBy='{}' auto={}",
                       info.guid, static_cast<int>(info.status), static_cast<int>(info.transferType), info.path,
                       info.name, info.size, info.progress, info.sender, info.cancelledBy, info.isAutoDownload);
}

// A file-transfer event of a type this service does not act on, as the backend builds it.
backend::SessionEvent unhandledEvent(FileTransferEvents::FileTransferEvent type)
{
    // The event's member is built lazily by the callback, so the same description can be
    // serialised into any builder the fake backend uses.
    return backend::SessionEvent{
        .type = KinloProtocol::Session::SessionEvents::
            SessionEvent_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload,
        .member = [type](flatbuffers::FlatBufferBuilder& builder) -> std::uint32_t {
            // Holds either table as an untyped union member, so both branches can share the one
            // CreateFileTransferEventPayload call below.
            flatbuffers::Offset<void> member;
            if (type == FileTransferEvents::FileTransferEvent_Requested)
                member = FileTransferEvents::CreateRequested(builder, 0, builder.CreateString("two files")).Union();
            else
                member = FileTransferEvents::CreateTransferProgress(builder, 0, builder.CreateString("g1")).Union();
            // The union type passed here is what the controller switches on; `.o` returns the raw
            // offset because the callback must return a plain std::uint32_t.
            return FileTransferEvents::CreateFileTransferEventPayload(builder, type, member).o;
        },
    };
}

// Every test starts from a picked-up session, because the controller handles file-transfer events
// only after the technician has joined.
class FileTransfers : public SessionControllerReadingFixture {
protected:
    // Picked up by the technician "Ann".
    void pickedUpByAnn()
    {
        joined();
        // The pick-up is stamped with id "p" and counter 1, like a real backend frame.
        receive(stamped(technician::pickedUp("Ann"), "p", 1));
        // Drops what the join and pick-up left behind, so each test checks only the window items,
        // file-manager calls and log lines its own events cause.
        forget();
    }

    // The FileTransferItems sent to the window.
    std::vector<FileTransferItem> windowRecords() const
    {
        // Window texts that do not parse as a FileTransferItem, such as chat lines or system
        // messages, are skipped, because get returns null for them.
        std::vector<FileTransferItem> items;
        for (auto const& text : windowTexts()) {
            auto const envelope = interprocess::ipcmessages::IpcMessage::FromString(text);
            if (auto const* item = envelope.get<FileTransferItem>())
                items.push_back(*item);
        }
        return items;
    }
    // The same, each as "<live or history> <record>".
    std::vector<std::string> windowItems() const
    {
        std::vector<std::string> items;
        for (auto const& item : windowRecords())
            items.push_back(fmt::format("{} {}", item.history ? "history" : "live", describe(item.info)));
        return items;
    }
    // The same, each as "<guid> <status> <progress>".
    std::vector<std::string> windowProgress() const
    {
        std::vector<std::string> items;
        for (auto const& item : windowRecords())
            items.push_back(fmt::format("{} {} {}", item.info.guid, static_cast<int>(item.info.status),
                                        item.info.progress));
        return items;
    }

    // A record as the customer's offer leaves it in the file manager.
    FileTransferInfo offered(std::string const& guid, std::string const& path, std::int64_t size)
    {
        // The fixed name and the cancelledBy value "someone" let tests see which fields an event
        // overwrites; the path and size passed in show which ones it keeps.
        FileTransferInfo info;
        info.guid = guid;
        info.path = path;
        info.name = "notes.txt";
        info.size = size;
        info.transferType = TransferType::ChatTransfer;
        info.cancelledBy = "someone";
        // The record goes straight into the fake file manager without an "add" call, so
        // files.calls lists only what the controller itself does.
        files.records[guid] = info;
        return info;
    }
};

TEST_F(FileTransfers, TheTechniciansOfferBecomesARecordAndAWindowItemWithoutAnUpload)
{
    pickedUpByAnn();
    auto const before = common::util::getCurrentTimeInMSecs();
    // Source 1 marks the technician as the sender; fileSizeKb 3 becomes size 3072 (3 × 1024) in
    // the record, and fileName also serves as the path.
    receive(technician::uploadStarted({.fileGuid = "g1", .fileName = "setup.sh", .fileSizeKb = 3, .source = 1}));

    const std::string record =
        "guid=g1 status=0 type=0 path='setup.sh' name='setup.sh' size=3072 progress=0 sender='Ann' cancelledBy='' "
        "auto=true";
    ASSERT_TRUE(files.records.contains("g1"));
    EXPECT_EQ(describe(files.records["g1"]), record);
    EXPECT_GE(files.records["g1"].time, before);
    EXPECT_EQ(windowItems(), std::vector<std::string>{"live " + record});
    // The record is first added, then updated, and that single update is what sends the one live
    // item to the window.
    EXPECT_EQ(files.calls, (std::vector<std::string>{"add g1", "update g1"}));
    EXPECT_TRUE(files.uploads.empty()) << "the technician's own file is not uploaded";
    // The technician's own offer neither uploads nor sends anything back to the backend.
    EXPECT_TRUE(connection->sent.empty());
}

TEST_F(FileTransfers, AnOfferReachesTheWindowAfterTheChatLinesSentBeforeIt)
{
    pickedUpByAnn();
    // Read in one go, as frames that arrived together are.
    for (auto const& [line, id] : {std::pair{"one", "c1"}, {"two", "c2"}, {"three", "c3"}})
        connection->reportMessage(technician::sessionEvent(stamped(technician::chatMessage(line), id, 10)));
    connection->reportMessage(technician::sessionEvent(
        technician::uploadStarted({.fileGuid = "g1", .fileName = "setup.sh", .fileSizeKb = 3, .source = 1})));
    connection->reportMessage(technician::sessionEvent(stamped(technician::chatMessage("four"), "c4", 11)));
    settle();

    std::vector<std::string> kinds;
    for (auto const& text : windowTexts()) {
        auto const envelope = interprocess::ipcmessages::IpcMessage::FromString(text);
        if (auto const* chat = envelope.get<interprocess::ipcmessages::ChatMessage>())
            kinds.push_back(chat->message.sensitive);
        else if (auto const* item = envelope.get<FileTransferItem>())
            kinds.push_back("file " + item->info.guid);
    }
    // The file item falls between chat "three" and "four", exactly where its frame arrived.
    EXPECT_EQ(kinds, (std::vector<std::string>{"one", "two", "three", "file g1", "four"}));
}

TEST_F(FileTransfers, TheCustomersAnnouncedUploadStartsAndItsEndIsReported)
{
    pickedUpByAnn();
    offered("g2", "/home/ann/notes.txt", 5000);
    // Source 0 marks the customer's file; the name "elsewhere.txt" and size 4 KB from the backend
    // are ignored in favour of the record that the offer created.
    receive(technician::uploadStarted({.fileGuid = "g2", .fileName = "elsewhere.txt", .fileSizeKb = 4, .source = 0}));

    // The record the offer made stays; the backend's name and size do not enter it.
    EXPECT_EQ(windowItems(), std::vector<std::string>{"live guid=g2 status=0 type=0 path='/home/ann/notes.txt' "
                                                      "name='notes.txt' size=5000 progress=0 sender='' "
                                                      "cancelledBy='' auto=true"});
    // The existing record is updated rather than added again, then handed to the file manager to
    // send.
    EXPECT_EQ(files.calls, (std::vector<std::string>{"update g2", "send g2"}));
    ASSERT_EQ(files.uploads.size(), 1U);

    // Progress comes on the network platform's thread and reaches the record in a task.
    std::thread([&] { files.uploads[0].progress({5000, 2048, "/home/ann/notes.txt"}); }).join();
    settle();
    EXPECT_EQ(files.records["g2"].progress, 2048);

    // Finishing the upload makes the controller send UploadFinished with the file guid and the
    // session id.
    files.uploads[0].finished(files.records["g2"]);
    settle();
    EXPECT_EQ(connection->sentSummaries(),
              std::vector<std::string>{R"(session command UploadFinished fileGuid="g2" sessionId="session-1")"});
}

TEST_F(FileTransfers, AnUnknownCustomerGuidIsHandedToTheFileManagerOnlyAsAGuid)
{
    // The file manager decides: a guid the customer never offered uploads nothing.
    pickedUpByAnn();
    // Even a path-like name is never passed to the file manager; the upload is started with guid
    // "g3" only, and the file manager refuses guids that were never offered.
    receive(technician::uploadStarted({.fileGuid = "g3", .fileName = "/etc/shadow", .fileSizeKb = 1, .source = 0}));
    ASSERT_EQ(files.uploads.size(), 1U);
    EXPECT_EQ(files.uploads[0].guid, "g3");
    // A customer-side (source 0) event leaves the sender empty.
    EXPECT_EQ(files.records["g3"].sender, "");
}

TEST_F(FileTransfers, NoAutoDownloadIsWrittenAlsoIntoARecordThatExisted)
{
    pickedUpByAnn();
    offered("g4", "/home/ann/notes.txt", 10);
    // g4 already has a record from the offer, while g5 is new; both paths must store the false
    // flag.
    receive(technician::uploadStarted({.fileGuid = "g4", .fileName = "x", .isAutoDownload = false, .source = 1}));
    EXPECT_FALSE(files.records["g4"].isAutoDownload);
    receive(technician::uploadStarted({.fileGuid = "g5", .fileName = "y", .isAutoDownload = false, .source = 1}));
    EXPECT_FALSE(files.records["g5"].isAutoDownload);
}

TEST_F(FileTransfers, EachEventGivesTheRecordItsStatusAndWhoCancelled)
{
    struct Case {
        const char* name;
        backend::SessionEvent event;
        FileTransferStatus status;
        std::string cancelledBy;
    };
    const std::vector<Case> cases = {
        {"upload finished", technician::uploadFinished("g6"), FileTransferStatus::Finished, ""},
        {"failed", technician::transferFailed("g6"), FileTransferStatus::Failed, ""},
        {"cancelled by the customer", technician::transferCancelled("g6", 0), FileTransferStatus::Cancelled, ""},
        {"cancelled by the technician", technician::transferCancelled("g6", 1), FileTransferStatus::Cancelled,
         "Ann"},
    };
    // Each case repeats the pick-up and clears the records and calls, so the one live item and the
    // single "update g6" belong to that case alone.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        pickedUpByAnn();
        files.records.clear();
        files.calls.clear();
        offered("g6", "/home/ann/notes.txt", 10);
        // For transferCancelled, source 0 leaves cancelledBy empty and source 1 names the
        // technician, "Ann".
        receive(c.event);
        EXPECT_EQ(files.records["g6"].status, c.status);
        EXPECT_EQ(files.records["g6"].cancelledBy, c.cancelledBy) << "an earlier name does not stay";
        EXPECT_EQ(files.calls, std::vector<std::string>{"update g6"});
        ASSERT_EQ(windowItems().size(), 1U);
        EXPECT_EQ(windowItems()[0],
                  fmt::format("live guid=g6 status={} type=0 path='/home/ann/notes.txt' name='notes.txt' size=10 "
                              "progress=0 sender='' cancelledBy='{}' auto=true",
                              static_cast<int>(c.status), c.cancelledBy));
    }
}

TEST_F(FileTransfers, AnUnknownGuidGetsADefaultRecordShownWithItsNewStatus)
{
    pickedUpByAnn();
    // The file manager has no record under this guid, so the controller works on a default record
    // and sets only the status taken from the event.
    receive(technician::transferFailed("nobody-knows"));
    EXPECT_FALSE(files.records.contains("nobody-knows")) << "the file manager keeps no record it did not have";
    // The window item carries the default record's empty guid, not "nobody-knows", along with the
    // failed status.
    EXPECT_EQ(windowItems(), std::vector<std::string>{"live guid= status=3 type=3 path='' name='' size=0 progress=0 "
                                                      "sender='' cancelledBy='' auto=true"});
}

TEST_F(FileTransfers, OtherEventsOnlyWarn)
{
    pickedUpByAnn();
    // Neither event type is acted on; each logs the empty-guid warning exactly once and touches
    // neither the window nor the file manager.
    for (auto const type : {FileTransferEvents::FileTransferEvent_TransferProgress,
                            FileTransferEvents::FileTransferEvent_Requested}) {
        SCOPED_TRACE(FileTransferEvents::EnumNameFileTransferEvent(type));
        forget();
        receive(unhandledEvent(type));
        EXPECT_EQ(logged("warning", "Empty file guid received with file transfer event."), 1U);
        EXPECT_TRUE(windowTexts().empty());
        EXPECT_TRUE(files.calls.empty());
    }
}

TEST_F(FileTransfers, ADownloadShowsItsProgressEverySecondWhileItLasts)
{
    pickedUpByAnn();
    receive(technician::uploadStarted({.fileGuid = "d1", .fileName = "big.iso", .fileSizeKb = 100, .source = 1}));
    forget();
    // The earlier forget() discards the upload's item, so the count below covers only what
    // downloadStarted produced.
    receive(technician::downloadStarted("d1"));
    EXPECT_EQ(windowItems().size(), 1U) << "the event's own item";

    files.records["d1"].progress = 1000;
    // Each second of scheduler time sends one item copying the record's current progress, which is
    // why changing progress between runs shows up in order.
    runFor(1000ms);
    files.records["d1"].progress = 2000;
    runFor(1000ms);
    // The first entry is the event's own item with progress 0; the next two are the ticks after 1
    // s and 2 s. Status 1 is the InProgress checked two lines below.
    EXPECT_EQ(windowProgress(), (std::vector<std::string>{"d1 1 0", "d1 1 1000", "d1 1 2000"}));
    EXPECT_FALSE(windowRecords().back().history);
    EXPECT_EQ(files.records["d1"].status, FileTransferStatus::InProgress);

    // A record that is no chat transfer any more ends the showing.
    files.records["d1"].transferType = TransferType::BrowserTransfer;
    // Once the record's type is no longer ChatTransfer, three more seconds add no items, so the
    // count stays at 3.
    runFor(3000ms);
    EXPECT_EQ(windowItems().size(), 3U);
}

TEST_F(FileTransfers, TheDownloadsShowingEndsWithoutASizeAndWithTheController)
{
    // Unknown: the default record has no size, so nothing follows the event's own item.
    pickedUpByAnn();
    // The default record has size 0, and the periodic showing stops on that, so three seconds
    // yield no items beyond the event's own.
    receive(technician::downloadStarted("unknown"));
    runFor(3000ms);
    EXPECT_EQ(windowItems().size(), 1U);

    // Stopping ends it at once: the controller's queue is not kept busy.
    forget();
    receive(technician::uploadStarted({.fileGuid = "d2", .fileName = "big.iso", .fileSizeKb = 100, .source = 1}));
    receive(technician::downloadStarted("d2"));
    runFor(1000ms);
    forget();
    const auto stoppedAt = clock->now();
    // stop() must return within about a second even with the progress task scheduled, which shows
    // the controller does not wait out the task's period.
    EXPECT_TRUE(controller->stop());
    EXPECT_LE(clock->now() - stoppedAt, 1100ms);
    // After stopping, no further progress items reach the window.
    runFor(3000ms);
    EXPECT_TRUE(windowItems().empty());
}

} // namespace
} // namespace corvale::service::testing_support
