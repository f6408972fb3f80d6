// File transfer in a session against the local backend, with the real file
// manager on a folder tree: the customer's offer is uploaded once the backend
// announces it and its end is reported; the backend cannot pull a file the
// customer did not offer; the technician's file is downloaded where the
// customer chose while the session window hears its progress every second.

#include <protocol/schema/backend_channel_generated.h>

#include <unistd.h>

#include "fixtures/console_user.h"
#include "service/filemanager/file_manager.h"
#include "session_controller_backend_test_support.h"

namespace corvale::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::FileTransferStatus;
using interprocess::ipcmessages::FileTransferItem;
using testing_support::SessionControllerAgainstTheBackend;
using testing_support::State;

class FileTransferAgainstTheBackend : public SessionControllerAgainstTheBackend {
protected:
    ~FileTransferAgainstTheBackend() override
    {
        controller.reset();
        realFiles.reset();
    }

    // A session picked up by "Ann", its controller handed the real file manager.
    void pickedUp()
    {
        // The session's "FileTransferUrl": the backend's own address.
        std::string const fileTransferUrl = "https://127.0.0.1:" + std::to_string(server.tlsPort());
        // The file work takes the rights of the user at the console.
        fs::permissions(tree.path(), fs::perms(0755));
        realFiles = std::make_unique<filemanagerV1::FileManager>(
            params, *platform, fileTransferUrl, common::ILogger::create("FileManager"),
            filemanagerV1::FileManager::Options{.defaultDownloadFolder = tree / "Downloads",
                                                .customer = [this] { return customer.account.uid; }});
        fileManager = realFiles.get();
        make({});
        ASSERT_EQ(session->fileTransferUrl(), fileTransferUrl);
        ASSERT_TRUE(joinSession());
        session->sendEvent(backend::technician::pickedUp("Ann"));
        ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::PickedUp; }));
    }

    // The file-transfer items the session window received.
    std::vector<FileTransferItem> windowItems(std::string const& guid) const
    {
        std::vector<FileTransferItem> items;
        for (auto const& [to, json] : ipc.sent) {
            auto const envelope = interprocess::ipcmessages::IpcMessage::FromString(json);
            if (auto const* item = envelope.get<FileTransferItem>(); item != nullptr && item->info.guid == guid)
                items.push_back(*item);
        }
        return items;
    }

    // The applet's first message `name`, while the controller's tasks run.
    std::optional<backend::AppletMessage> awaitMessage(std::string const& name)
    {
        std::optional<backend::AppletMessage> found;
        runUntil([&] { return (found = session->messages().waitFor(backend::named(name), 0ms)).has_value(); });
        return found;
    }

    // The file guid of the applet's message `name` about a file transfer.
    std::string guidOf(backend::AppletMessage const& message) const
    {
        auto const* command =
            message.message()->payload_as_KinloProtocol_Session_SessionCommands_SessionCommandPayload();
        auto const* transfer =
            command->command_as_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload();
        if (auto const* started = transfer->event_as_UploadStarted())
            return started->fileGuid()->str();
        if (auto const* finished = transfer->event_as_UploadFinished())
            return finished->fileGuid()->str();
        if (auto const* download = transfer->event_as_DownloadStarted())
            return download->fileGuid()->str();
        return {};
    }

    fixtures::TestUser const customer = fixtures::consoleUserForTests();
    fixtures::TempDir tree;
    std::unique_ptr<filemanagerV1::FileManager> realFiles;
};

TEST_F(FileTransferAgainstTheBackend, TheCustomersOfferIsUploadedOnceTheBackendAnnouncesIt)
{
    pickedUp();
    std::string const bytes = std::string("notes\0and more", 14) + std::string(70000, 'n');
    fixtures::writeFile(tree / "notes.txt", bytes);

    controller->onFileSendRequested((tree / "notes.txt").string());
    auto const offered = awaitMessage("UploadStarted");
    ASSERT_TRUE(offered.has_value());
    std::string const guid = guidOf(*offered);
    EXPECT_NE(offered->summary.find(R"(fileName="notes.txt" fileSizeKb=68)"), std::string::npos) << offered->summary;

    // The backend announces the customer's file, as it does after the offer.
    session->sendEvent(backend::technician::uploadStarted(
        {.fileGuid = guid, .fileName = "notes.txt", .fileSizeKb = 68, .source = 0}));
    std::optional<backend::UploadedFile> uploaded;
    runUntil([&] {
        uploaded = session->uploads().waitFor([&](backend::UploadedFile const& file) { return file.guid == guid; }, 0ms);
        return uploaded.has_value();
    });
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_EQ(uploaded->bytes, bytes);
    EXPECT_EQ(uploaded->fileName, "notes.txt");

    auto const finished = awaitMessage("UploadFinished");
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(guidOf(*finished), guid);
    ASSERT_TRUE(runUntil([&] { return realFiles->getFileInfo(guid).progress == static_cast<std::int64_t>(bytes.size()); }));
    auto const items = windowItems(guid);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].info.status, FileTransferStatus::New);
    EXPECT_EQ(items[0].info.path, (tree / "notes.txt").string());
}

TEST_F(FileTransferAgainstTheBackend, TheBackendCannotPullAFileTheCustomerDidNotOffer)
{
    pickedUp();
    fixtures::writeFile(tree / "secret.txt", "the customer's secret");

    session->sendEvent(backend::technician::uploadStarted(
        {.fileGuid = "pull-1", .fileName = (tree / "secret.txt").string(), .fileSizeKb = 1, .source = 0}));
    ASSERT_TRUE(runUntil([&] {
        return log.has("FileManager", "error", "Upload refused: the customer offered no file under guid pull-1");
    }));
    // Time for anything that would follow.
    auto const until = clock->now() + 3s;
    runUntil([&] { return clock->now() >= until; });
    EXPECT_TRUE(session->uploads().all().empty());
    EXPECT_FALSE(server.requests().waitFor(backend::methodAndPathAre("PUT", "/Transfer/Upload"), 0ms).has_value());
    EXPECT_FALSE(session->messages().waitFor(backend::named("UploadFinished"), 0ms).has_value());
}

TEST_F(FileTransferAgainstTheBackend, TheTechniciansFileArrivesWhereTheCustomerChoseWithProgressEverySecond)
{
    pickedUp();
    // 40 KiB in ten pieces a tenth of a real second apart: about ten seconds of the session's time.
    std::string bytes;
    for (int i = 0; i < 40 * 1024; ++i)
        bytes += static_cast<char>('a' + i % 26);
    session->offerFile("t1", backend::OfferedFile{.bytes = bytes, .pieceSize = 4096, .pieceDelay = 100ms});
    session->sendEvent(backend::technician::uploadStarted(
        {.fileGuid = "t1", .fileName = "photo.jpg", .fileSizeKb = 40, .source = 1}));
    ASSERT_TRUE(runUntil([&] { return !windowItems("t1").empty(); }));
    EXPECT_EQ(windowItems("t1")[0].info.sender, "Ann");
    EXPECT_EQ(windowItems("t1")[0].info.status, FileTransferStatus::New);

    fs::create_directories(tree / "chosen");
    ASSERT_EQ(::chown((tree / "chosen").c_str(), customer.account.uid, customer.account.gid), 0);
    controller->onFileDownloadRequested("t1", (tree / "chosen/holiday.jpg").string());
    auto const asked = awaitMessage("DownloadStarted");
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(guidOf(*asked), "t1");
    session->sendEvent(backend::technician::downloadStarted("t1"));
    ASSERT_TRUE(runUntil([&] { return windowItems("t1").size() == 2; }));
    auto const started = clock->now();

    auto const fiveSecondsOn = started + 5s;
    runUntil([&] { return clock->now() >= fiveSecondsOn; });
    auto items = windowItems("t1");
    // The event's own item, then one a second: about five by now.
    EXPECT_GE(items.size(), 2U + 4U);
    EXPECT_LE(items.size(), 2U + 6U);
    for (std::size_t i = 1; i < items.size(); ++i) {
        EXPECT_EQ(items[i].info.status, FileTransferStatus::InProgress);
        EXPECT_EQ(items[i].info.size, 40 * 1024);
        if (i > 1) {
            EXPECT_GE(items[i].info.progress, items[i - 1].info.progress);
        }
    }
    EXPECT_GT(items.back().info.progress, 0) << "the download's progress shows";

    ASSERT_TRUE(runUntil([&] {
        return fs::exists(tree / "chosen/holiday.jpg") && fixtures::readFile(tree / "chosen/holiday.jpg") == bytes &&
               windowItems("t1").back().info.progress == static_cast<std::int64_t>(bytes.size());
    }, 60s));
    EXPECT_EQ(realFiles->getFileInfo("t1").path, (tree / "chosen/holiday.jpg").string());
}

} // namespace
} // namespace corvale::service
