// The file manager on a real folder tree and against the local backend's
// file-transfer endpoint: listings (hidden entries, links, folders, errors,
// a folder this process may not read, dates with the UTC offset of the
// moment the file manager was made), records, uploads of offered files only,
// cancelling, and downloads written only where the customer chose, under a
// plain name.
#include "service/filemanager/file_manager.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gsl/util>
#include <gtest/gtest.h>

#include "backend-session/session_backend.h"
#include "common/logging/ilogger.h"
#include "common/util/time.h"
#include "fixtures/console_user.h"
#include "network_client_test.h"
#include "service-runtime/params/params.h"

namespace corvale::service::filemanagerV1 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::FileTransferInfo;
using common::FileTransferStatus;
using common::TransferType;

// Puts an entry's name, size, modification time and folder flag into one string, so that a listing
// compares as a sorted list of strings and a failure prints every fact of each entry.
std::string describe(common::EntryInfo const& entry)
{
    return fmt::format("'{}' size={} lastModified={} directory={}", entry.name, entry.size, entry.lastModified,
                       entry.isDirectory);
}

// 2026-06-01 12:00:00 UTC.
constexpr std::int64_t kNoonUtc = 1780315200;

// Sets a path's access and modification times to `seconds`. lutimes acts on a symbolic link
// itself, not its target. A failing call ends only this helper, through ASSERT_EQ, and fails the
// test.
void setModified(fs::path const& path, std::int64_t seconds)
{
    // The first element is the access time and the second the modification time, both with zero
    // microseconds.
    timeval const times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

// What a transfer told its caller, filled on whichever thread it arrives.
struct Transfer {
    // Guards `progress`, because the file manager may report from a thread other than the test's.
    std::mutex mutex;
    std::vector<common::FileTransferProgressInfo> progress;
    // Atomic, so the test thread can poll it in runUntil while callbacks count on another thread.
    // Zero, one or two tells whether a finish was reported, and how often.
    std::atomic<int> finished{0};
    FileTransferInfo finishedRecord;

    // The callback captures `this`, so the Transfer must outlive every call the file manager may
    // still make with it.
    IFileManager::ProgressCallback onProgress()
    {
        return [this](common::FileTransferProgressInfo info) {
            std::lock_guard lock(mutex);
            progress.push_back(info);
        };
    }
    IFileManager::FileInfoCallback onFinished()
    {
        return [this](FileTransferInfo record) {
            finishedRecord = record;
            ++finished;
        };
    }
    // Returns -1 when no report has arrived, which a report of 0 bytes can't be mistaken for.
    std::int64_t lastProgress()
    {
        std::lock_guard lock(mutex);
        return progress.empty() ? -1 : progress.back().transferredBytes;
    }
    // Lists every report as "transferred/total ", in order, for a failure message.
    std::string describeProgress()
    {
        std::lock_guard lock(mutex);
        std::string text;
        for (auto const& step : progress)
            text += fmt::format("{}/{} ", step.transferredBytes, step.totalBytes);
        return text;
    }
};

class FileManagerTest : public NetworkClientTest {
protected:
    void SetUp() override
    {
        // The base setup comes first, because the session backend is built on the base's `server`.
        NetworkClientTest::SetUp();
        session = std::make_unique<backend::SessionBackend>(server);
        // Mode 0755 lets the customer enter the temporary tree when the test runs as root and the
        // customer is another user.
        fs::permissions(tree.path(), fs::perms(0755));
        giveToCustomer(tree.path());
    }
    // Ends the file manager, whose callbacks point into this fixture, before any other member or
    // the base's server and platform.
    ~FileManagerTest() override { files.reset(); }

    // An empty `url` means the backend's transfer address. A test that needs a truly empty address
    // must therefore build the FileManager itself. The customer callback returns the console
    // user's uid each time it is called.
    void make(std::string url = {})
    {
        files = std::make_unique<FileManager>(params, *platform, url.empty() ? session->fileTransferUrl() : url,
                                              common::ILogger::create("FileManager"),
                                              FileManager::Options{.defaultDownloadFolder = downloads,
                                                                   .customer = [this] { return customer.account.uid; }});
    }

    // Hands `path` and what it holds to the customer.
    void giveToCustomer(fs::path const& path)
    {
        // lchown changes a link itself, never the file it points to.
        auto const give = [&](fs::path const& one) {
            ASSERT_EQ(::lchown(one.c_str(), customer.account.uid, customer.account.gid), 0) << one;
        };
        give(path);
        // symlink_status keeps a link to a folder from counting as a folder. The recursive
        // iterator doesn't follow folder links either, so only what lies under `path` changes
        // owner.
        if (fs::is_directory(fs::symlink_status(path)))
            for (auto const& entry : fs::recursive_directory_iterator(path))
                give(entry.path());
    }

    // Lists `path` and waits for the answer.
    common::FMFolderContent list(std::string const& path)
    {
        // Carries both the listing and the id of the thread that delivered it.
        std::promise<std::pair<common::FMFolderContent, std::thread::id>> answer;
        auto future = answer.get_future();
        files->getFolderContentAsync(path, [&](common::FMFolderContent& content) {
            answer.set_value({content, std::this_thread::get_id()});
        });
        // Waits up to 20 seconds for the answer.
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        auto [content, thread] = future.get();
        // The answer must come from another thread, so the listing runs asynchronously.
        EXPECT_NE(thread, std::this_thread::get_id());
        return content;
    }

    std::vector<std::string> entriesOf(common::FMFolderContent const& content)
    {
        std::vector<std::string> entries;
        for (auto const& entry : content.entries)
            entries.push_back(describe(entry));
        // Sorted, so the order in which the folder is read doesn't matter.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // The record of a file the customer offers.
    FileTransferInfo offer(fs::path const& path)
    {
        // Stays empty unless the callback runs inside prepareFileSending. An empty value fails the
        // expectation and yields a default record.
        std::optional<FileTransferInfo> made;
        files->prepareFileSending(path.string(), TransferType::ChatTransfer, [&](FileTransferInfo info) { made = info; });
        EXPECT_TRUE(made.has_value());
        return made.value_or(FileTransferInfo{});
    }

    // The PUT requests the backend saw.
    std::vector<backend::Request> uploadsSeen()
    {
        // Keeps only the PUT requests the server recorded, which are the uploads.
        std::vector<backend::Request> puts;
        for (auto const& request : server.requests().all())
            if (request.method == "PUT")
                puts.push_back(request);
        return puts;
    }

    // A record the technician's offer leaves, named `name`.
    void announce(std::string const& guid, std::string const& name, std::string const& bytes)
    {
        // The record's path is just the offered name. Where the file is written is decided by
        // downloadFile.
        FileTransferInfo info;
        info.guid = guid;
        info.name = name;
        info.path = name;
        // The record is registered before the backend starts serving the bytes under the same
        // guid.
        files->addFileInfo(guid, info);
        session->offerFile(guid, backend::OfferedFile{.bytes = bytes});
    }

    // The user at the console: as root another user, so that the service's
    // rights and the customer's differ.
    fixtures::TestUser const customer = fixtures::consoleUserForTests();
    // Holds every file the tests make. `downloads` under it is the default download folder.
    fixtures::TempDir tree;
    fs::path const downloads = tree / "Downloads";
    common::Params params;
    std::unique_ptr<backend::SessionBackend> session;
    std::unique_ptr<FileManager> files;
};

TEST_F(FileManagerTest, AListingHoldsEveryEntryWithItsFacts)
{
    {
        // In POSIX TZ notation "UTC-2" is two hours east of UTC. The file manager is made inside
        // this scope, and the variable goes back when the scope ends.
        fixtures::ScopedEnv twoHoursEast("TZ", "UTC-2");
        make();
    }
    // The offset is the one of the moment the file manager was made.
    auto const backToTheMachinesZone = gsl::finally([] { ::tzset(); });
    // Five hours west of UTC, declared after the guard above. It is undone first, and the guard's
    // tzset then reloads the machine's own zone. The listing below must still use the offset of
    // two hours east.
    fixtures::ScopedEnv later("TZ", "UTC+5");
    ::tzset();

    fs::path const folder = tree / "folder";
    // A visible file, a hidden file and a subfolder holding a file.
    fixtures::writeTree(folder, {{"visible.txt", "12345"}, {".hidden", "abc"}, {"sub/inner", "x"}});
    // A relative link to a name that doesn't exist.
    fs::create_symlink("gone", folder / "dangling");
    fs::create_symlink("sub", folder / "to-sub");
    fs::create_symlink("visible.txt", folder / "to-file");
    // A named pipe, an entry that is neither a regular file nor a folder.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    setModified(folder / "visible.txt", kNoonUtc);
    setModified(folder / ".hidden", kNoonUtc + 60);

    auto const content = list(folder.string());
    EXPECT_EQ(content.error, 0);
    EXPECT_EQ(content.path, folder.string());
    EXPECT_EQ(content.reservedNumber1, 0);
    EXPECT_EQ(content.reservedNumber2, 0);
    // Times are listed as local seconds: UTC plus 7200. For example, `.hidden`, set to kNoonUtc +
    // 60, is expected as kNoonUtc + 7260.
    const auto noonTwoHoursEast = kNoonUtc + 7200;
    // Hidden entries are listed. Folders, links to folders and the pipe carry -1 for size and
    // time. Links to files carry the target's size and time, and the dangling link an empty name
    // with zeros.
    EXPECT_EQ(entriesOf(content),
              (std::vector<std::string>{
                  "'' size=0 lastModified=0 directory=false", // the dangling link
                  fmt::format("'.hidden' size=3 lastModified={} directory=false", noonTwoHoursEast + 60),
                  "'pipe' size=-1 lastModified=-1 directory=false",
                  "'sub' size=-1 lastModified=-1 directory=true",
                  fmt::format("'to-file' size=5 lastModified={} directory=false", noonTwoHoursEast),
                  "'to-sub' size=-1 lastModified=-1 directory=true",
                  fmt::format("'visible.txt' size=5 lastModified={} directory=false", noonTwoHoursEast),
              }));
}

TEST_F(FileManagerTest, WhatIsNoFolderIsNotListed)
{
    make();
    fixtures::writeFile(tree / "file.txt", "text");
    struct Case {
        std::string path;
        std::string listedPath;
    };
    // The cases are an empty path, a regular file and a name that doesn't exist. Each must come
    // back with error 1, the given path and no entries.
    for (auto const& c : std::vector<Case>{{"", ""},
                                           {(tree / "file.txt").string(), (tree / "file.txt").string()},
                                           {(tree / "missing").string(), (tree / "missing").string()}}) {
        SCOPED_TRACE(c.path);
        // Each case checks only its own log lines.
        log.clear();
        auto const content = list(c.path);
        EXPECT_EQ(content.error, 1);
        EXPECT_EQ(content.path, c.listedPath);
        EXPECT_TRUE(content.entries.empty());
        // The error line is logged only for a non-empty path. An empty path is refused without it.
        EXPECT_EQ(log.has("FileManager", "error", "Given path is not a valid folder!"), !c.path.empty());
    }
}

TEST_F(FileManagerTest, AFolderThisProcessMayNotReadIsDenied)
{
    make();
    fs::path const locked = tree / "locked";
    fixtures::writeTree(locked, {{"secret.txt", "s"}});
    // The folder ends with no permission bits at all.
    fs::permissions(locked, fs::perms::owner_all);
    fs::permissions(locked, fs::perms::none);
    // As root the folder stays root's: the service could read it, the customer may not.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
        fs::permissions(locked, fs::perms::owner_all);
    }

    auto const content = list(locked.string());
    // Opened again before the checks, so the tree can still be entered and removed even if one of
    // them fails.
    fs::permissions(locked, fs::perms::owner_all);
    // Error 2 marks a refused permission, where error 1 marks something that is no folder.
    EXPECT_EQ(content.error, 2);
    EXPECT_TRUE(content.entries.empty());
    EXPECT_TRUE(log.has("FileManager", "warning", "Permission denied!"));
}

TEST_F(FileManagerTest, ACustomersFileBecomesARecordUnderANewGuid)
{
    make();
    fixtures::writeTree(tree / "offer", {{"report.pdf", "0123456789"}, {"folder/a", "a"}});
    // In milliseconds, the lower bound for the record's time.
    const auto before = common::util::getCurrentTimeInMSecs();

    FileTransferInfo const file = offer(tree / "offer/report.pdf");
    // 36 characters, the length of a UUID in its textual form with hyphens.
    EXPECT_EQ(file.guid.size(), 36U);
    EXPECT_EQ(file.path, (tree / "offer/report.pdf").string());
    EXPECT_EQ(file.name, "report.pdf");
    EXPECT_EQ(file.size, 10);
    EXPECT_EQ(file.transferType, TransferType::ChatTransfer);
    EXPECT_EQ(file.status, FileTransferStatus::Unset);
    EXPECT_TRUE(file.isAutoDownload);
    EXPECT_GE(file.time, before);
    // The record is also kept, under its guid, in the file manager.
    EXPECT_EQ(files->getFileInfo(file.guid).guid, file.guid);

    FileTransferInfo const folder = offer(tree / "offer/folder");
    // A folder is recorded with size -1, as in a listing.
    EXPECT_EQ(folder.size, -1);
    EXPECT_NE(folder.guid, file.guid);

    bool called = false;
    files->prepareFileSending((tree / "offer/missing").string(), TransferType::ChatTransfer,
                              [&](FileTransferInfo) { called = true; });
    files->prepareFileSending("", TransferType::ChatTransfer, [&](FileTransferInfo) { called = true; });
    // Neither a missing file nor an empty path produces a record. Each logs its own error.
    EXPECT_FALSE(called);
    EXPECT_TRUE(log.has("FileManager", "error", "Requested file does not exist!"));
    EXPECT_TRUE(log.has("FileManager", "error", "Path is empty!"));
}

TEST_F(FileManagerTest, AnOfferedFileIsUploadedWhole)
{
    make();
    // Built with an explicit length of 12, so the NUL byte and CR LF stay in. With the 300000 'x'
    // bytes the body is 300012 bytes.
    std::string const bytes = std::string("PDF\0binary\r\n", 12) + std::string(300000, 'x');
    fixtures::writeFile(tree / "report 1.pdf", bytes);
    FileTransferInfo const file = offer(tree / "report 1.pdf");

    Transfer transfer;
    files->sendFile(file.guid, transfer.onFinished(), transfer.onProgress());
    // What changes after the start does not reach the finished record.
    FileTransferInfo changed = file;
    changed.status = FileTransferStatus::InProgress;
    files->updateFileInfo(file.guid, changed);
    // Runs the event loop until the finish callback has run once.
    ASSERT_TRUE(runUntil([&] { return transfer.finished == 1; }));
    // The network library's closing report of 0 of 0 bytes is not passed on.
    runFor(200ms);
    // The last progress report must equal the whole size.
    EXPECT_EQ(transfer.lastProgress(), static_cast<std::int64_t>(bytes.size())) << transfer.describeProgress();

    auto const uploaded = session->uploads().waitFor([&](backend::UploadedFile const& f) { return f.guid == file.guid; });
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_EQ(uploaded->bytes, bytes);
    EXPECT_EQ(uploaded->fileName, "report 1.pdf");
    EXPECT_EQ(uploaded->contentType, "application/octet-stream");
    auto const puts = uploadsSeen();
    ASSERT_EQ(puts.size(), 1U);
    // The upload goes to this path. The header quotes the file name and keeps its space.
    EXPECT_EQ(puts[0].path, "/Transfer/Upload");
    EXPECT_EQ(puts[0].headers.value("Content-Disposition"), R"(attachment; filename="report 1.pdf")");
    EXPECT_EQ(transfer.finishedRecord.guid, file.guid);
    EXPECT_EQ(transfer.finishedRecord.status, FileTransferStatus::Unset);
    EXPECT_TRUE(log.has("FileManager", "info", "Send file. Guid: " + file.guid));
}

TEST_F(FileManagerTest, OnlyWhatTheCustomerOfferedIsUploaded)
{
    make();
    fixtures::writeTree(tree.path(), {{"secret.txt", "the customer's secret"}, {"offered.txt", "offered"}});

    // A record the backend's event made names a real file; it is not offered.
    FileTransferInfo announced;
    announced.guid = "from-backend";
    announced.path = (tree / "secret.txt").string();
    files->addFileInfo(announced.guid, announced);
    Transfer refused;
    // The record came from addFileInfo, not from an offer, so the upload is refused even though
    // its path names a real file.
    files->sendFile(announced.guid, refused.onFinished(), refused.onProgress());
    // A guid nobody knows.
    files->sendFile("made-up", refused.onFinished(), refused.onProgress());
    EXPECT_EQ(log.count("FileManager", "error", "Upload refused: the customer offered no file under guid from-backend"),
              1U);
    EXPECT_EQ(log.count("FileManager", "error", "Upload refused: the customer offered no file under guid made-up"), 1U);
    // getFileInfo returns a default record with an empty guid for an unknown guid. The refused
    // sendFile must not have inserted one.
    EXPECT_EQ(files->getFileInfo("made-up").guid, "") << "a default record was left for it";
    // The refusal doesn't go through the lookup that logs this debug line for a missing guid.
    EXPECT_FALSE(log.has("FileManager", "debug", "There is no file info with the following guid in the list: made-up"));

    // An offered record rewritten with another path still uploads the offered file.
    FileTransferInfo offered = offer(tree / "offered.txt");
    // Points the offered record at the secret file. The upload below must still send the offered
    // file's content.
    offered.path = (tree / "secret.txt").string();
    files->updateFileInfo(offered.guid, offered);
    Transfer transfer;
    files->sendFile(offered.guid, transfer.onFinished(), transfer.onProgress());
    ASSERT_TRUE(runUntil([&] { return transfer.finished == 1; }));

    auto const puts = uploadsSeen();
    ASSERT_EQ(puts.size(), 1U);
    // The body is the offered file's content, "offered", not the secret.
    EXPECT_EQ(puts[0].body, "offered");
    EXPECT_EQ(refused.finished, 0);
}

TEST_F(FileManagerTest, CancellingAbortsTheRunningUpload)
{
    // The backend takes the body and answers slowly.
    server.route("PUT", "/Transfer/Upload", [](backend::Request const&) {
        backend::Reply reply = backend::Reply::text(200, std::string(100, '.'));
        reply.pieceSize = 1;
        reply.pieceDelay = 100ms;
        return reply;
    });
    make();
    fixtures::writeFile(tree / "big.bin", std::string(1000, 'b'));
    FileTransferInfo file = offer(tree / "big.bin");

    Transfer transfer;
    files->sendFile(file.guid, transfer.onFinished(), transfer.onProgress());
    // Cancels only after the PUT has reached the server, so a running request is aborted rather
    // than one not yet sent.
    ASSERT_TRUE(server.requests().waitFor(backend::methodAndPathAre("PUT", "/Transfer/Upload")).has_value());
    // Cancelling is done by storing the record with status Cancelled through updateFileInfo.
    file.status = FileTransferStatus::Cancelled;
    files->updateFileInfo(file.guid, file);
    ASSERT_TRUE(runUntil([&] {
        return log.has("FileManager", "error",
                       "Error occurred during file transfer PUT request with error: OperationCanceledError");
    }));
    // Gives a late finish report time to arrive. None may come.
    runFor(300ms);
    EXPECT_EQ(transfer.finished, 0);
    EXPECT_EQ(files->getFileInfo(file.guid).status, FileTransferStatus::Cancelled);
}

TEST_F(FileManagerTest, ASecondUploadOfTheSameGuidDropsTheFirst)
{
    server.route("PUT", "/Transfer/Upload", [](backend::Request const&) {
        // Five bytes at 100 ms each: the reply takes about half a second.
        backend::Reply reply = backend::Reply::text(200, std::string(5, '.'));
        reply.pieceSize = 1;
        reply.pieceDelay = 100ms;
        return reply;
    });
    make();
    fixtures::writeFile(tree / "twice.txt", "twice");
    FileTransferInfo const file = offer(tree / "twice.txt");

    Transfer first;
    Transfer second;
    files->sendFile(file.guid, first.onFinished(), first.onProgress());
    // A second send of the same guid is started before the first can end.
    files->sendFile(file.guid, second.onFinished(), second.onProgress());
    ASSERT_TRUE(runUntil([&] { return second.finished == 1; }));
    // 800 ms is longer than one reply takes, so the first send would have reported by now had it
    // still been running.
    runFor(800ms);
    EXPECT_EQ(first.finished, 0);
}

TEST_F(FileManagerTest, DownloadsGoOnlyWhereTheCustomerChoseUnderAPlainName)
{
    make();
    fs::path const chosen = tree / "chosen";
    // `taken.txt` must survive under its name. `mine.txt` is the exact target of the first case
    // and is replaced.
    fixtures::writeTree(chosen, {{"taken.txt", "already here"}, {"mine.txt", "to be replaced"}});
    // Hands the files written just above to the customer, as downloads happen with the customer's
    // rights.
    giveToCustomer(chosen);
    struct Case {
        std::string name;   // as the technician's offer names the file
        std::string target; // what the session window sends
        fs::path written;   // empty: refused with `refusal`
        std::string refusal{};
    };
    // Only the last part of the offered name is kept: after the last slash or backslash, without
    // line breaks. ".." becomes "download", and a taken name gets " (1)". A target that names a
    // file is used as it is. An empty target means the default folder. A missing folder or a
    // relative target is refused.
    std::vector<Case> const cases = {
        {"report.txt", (chosen / "mine.txt").string(), chosen / "mine.txt"},
        {"../../outside.txt", chosen.string(), chosen / "outside.txt"},
        {"C:\\Users\\tech\\tool.exe", chosen.string(), chosen / "tool.exe"},
        {"line\nbreak.txt", chosen.string(), chosen / "linebreak.txt"},
        {"..", chosen.string(), chosen / "download"},
        {"taken.txt", chosen.string(), chosen / "taken (1).txt"},
        {"/etc/cron.d/job", "", downloads / "job"},
        {"x.txt", (chosen / "no-such-folder/x.txt").string(), {},
         "Download refused: the folder " + (chosen / "no-such-folder").string() + " does not exist"},
        {"x.txt", "relative/x.txt", {}, "Download refused: the target is not an absolute path: relative/x.txt"},
    };
    // Numbers the cases, so each gets its own guid and its own bytes.
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name + " into '" + c.target + "'");
        // The guid reaches the backend as it is, whatever it holds.
        std::string const guid = fmt::format("guid {}&n=1/\xc3\xa9", n);
        std::string const bytes = fmt::format("file {}", n++);
        announce(guid, c.name, bytes);
        Transfer transfer;
        files->downloadFile(guid, c.target, transfer.onProgress());
        // A refused case is checked only by its log line and sends no request, as the count at the
        // end shows.
        if (c.written.empty()) {
            EXPECT_TRUE(log.has("FileManager", "error", c.refusal));
            continue;
        }
        // Waits until progress reaches the full size, then until the file holds exactly the bytes.
        ASSERT_TRUE(runUntil([&] { return transfer.lastProgress() == static_cast<std::int64_t>(bytes.size()); }));
        ASSERT_TRUE(runUntil([&] { return fs::exists(c.written) && fixtures::readFile(c.written) == bytes; }))
            << c.written;
        // The record's path becomes the place the file was really written.
        EXPECT_EQ(files->getFileInfo(guid).path, c.written.string());
    }
    EXPECT_EQ(fixtures::readFile(chosen / "taken.txt"), "already here");
    runFor(200ms);
    // Nothing was written outside the two folders, and nothing refused was asked for.
    std::vector<std::string> outside;
    for (auto const& entry : fs::recursive_directory_iterator(tree.path()))
        if (entry.is_regular_file() && entry.path().parent_path() != chosen && entry.path().parent_path() != downloads)
            outside.push_back(entry.path().string());
    EXPECT_TRUE(outside.empty()) << fmt::format("{}", fmt::join(outside, ", "));
    // Nine cases, two refused, so seven requests.
    EXPECT_EQ(server.requests().all().size(), cases.size() - 2);
}

TEST_F(FileManagerTest, FilesAreReadAndWrittenWithTheCustomersRightsNeverThroughALink)
{
    make();
    // What the customer may not read or write: as root, root's own files
    // (the service could); otherwise files closed to this user too.
    fs::path const vault = tree / "vault";
    // As root, the vault and its files become root's and the secret file gets mode 0600. The
    // customer can't read it, though the process could. Otherwise the secret file has no
    // permissions and the vault is made read-only.
    fixtures::writeTree(vault, {{"secret.txt", "root only"}, {"config", "root's file"}});
    if (::geteuid() == 0) {
        for (auto const& path : {vault, vault / "secret.txt", vault / "config"})
            ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
        fs::permissions(vault / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    } else {
        fs::permissions(vault / "secret.txt", fs::perms::none);
        fs::permissions(vault, fs::perms(0555));
    }
    // Opens the vault again at the end, so it can be removed.
    auto const reopen = gsl::finally([&] { fs::permissions(vault, fs::perms::owner_all); });
    // The customer's own folder, where another local user or the customer's
    // own programs may have left links.
    fs::path const own = tree / "own";
    fixtures::writeTree(own, {{"swapped.txt", "innocent"}});
    // Links inside the customer's own folder that point into the vault.
    fs::create_symlink(vault / "secret.txt", own / "link-to-secret");
    fs::create_symlink(vault / "config", own / "link-to-config");
    // lchown makes the links themselves the customer's. Their targets stay as they are.
    giveToCustomer(own);

    struct Offer {
        fs::path path;
        std::string refusal;
    };
    // A direct path to the secret fails on its permission. The link fails with the ELOOP message,
    // which is what an open that refuses to follow links reports.
    for (auto const& c : std::vector<Offer>{
             {vault / "secret.txt", "Error checking if requested file exists: Permission denied"},
             {own / "link-to-secret", "Error checking if requested file exists: Too many levels of symbolic links"},
         }) {
        SCOPED_TRACE(c.path);
        bool recorded = false;
        files->prepareFileSending(c.path.string(), TransferType::ChatTransfer, [&](FileTransferInfo) { recorded = true; });
        EXPECT_FALSE(recorded);
        EXPECT_TRUE(log.has("FileManager", "error", c.refusal));
    }

    // An offered file swapped for a link before the upload is not read through it.
    FileTransferInfo const swapped = offer(own / "swapped.txt");
    // The file is replaced by a link to the secret after its record was made.
    fs::remove(own / "swapped.txt");
    fs::create_symlink(vault / "secret.txt", own / "swapped.txt");
    Transfer upload;
    files->sendFile(swapped.guid, upload.onFinished(), upload.onProgress());
    // The upload stops at the check on the path. The link is not followed, and no PUT is sent, as
    // checked below.
    EXPECT_TRUE(log.has("FileManager", "error",
                        "Cannot determine if file " + (own / "swapped.txt").string()
                            + " exists: Too many levels of symbolic links"));

    struct Download {
        std::string target;
        std::string refusal;
    };
    int n = 0;
    // The vault can't be written by the customer. A target that is a link to the config file is
    // refused without writing through it, so the config keeps its content.
    for (auto const& c : std::vector<Download>{
             {vault.string(), "Download refused: cannot write " + (vault / "tool.sh").string() + ": Permission denied"},
             {(own / "link-to-config").string(), "Download refused: cannot write " + (own / "link-to-config").string()
                                                     + ": Too many levels of symbolic links"},
         }) {
        SCOPED_TRACE(c.target);
        std::string const guid = fmt::format("refused-{}", n++);
        announce(guid, "tool.sh", "#!/bin/sh\n");
        Transfer download;
        files->downloadFile(guid, c.target, download.onProgress());
        EXPECT_TRUE(log.has("FileManager", "error", c.refusal));
    }

    // What is written belongs to the customer.
    announce("allowed", "tool.sh", "the technician's tool");
    Transfer download;
    files->downloadFile("allowed", own.string(), download.onProgress());
    // 21 is the length of "the technician's tool".
    ASSERT_TRUE(runUntil([&] { return fs::exists(own / "tool.sh") && fixtures::readFile(own / "tool.sh").size() == 21; }));
    struct stat written {};
    // lstat reads the owner of the file itself, not of something it might point to.
    ASSERT_EQ(::lstat((own / "tool.sh").c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, customer.account.uid);

    runFor(200ms);
    EXPECT_EQ(upload.finished, 0);
    EXPECT_TRUE(uploadsSeen().empty());
    // Only the allowed download asked the backend for anything. Neither refusal nor the upload
    // reached it.
    EXPECT_EQ(server.requests().all().size(), 1U) << "only the allowed download was asked for";
    EXPECT_FALSE(fs::exists(vault / "tool.sh"));
    EXPECT_EQ(fixtures::readFile(vault / "config"), "root's file");
}

TEST_F(FileManagerTest, RecordsStayUntilTheEnd)
{
    make();
    FileTransferInfo first;
    first.name = "first";
    FileTransferInfo second;
    second.name = "second";
    files->addFileInfo("g", first);
    // A second add under the same guid keeps the first record and logs a warning.
    files->addFileInfo("g", second);
    EXPECT_EQ(files->getFileInfo("g").name, "first");
    EXPECT_TRUE(log.has("FileManager", "warning", "A file info with the following guid already exists: g"));

    files->updateFileProgress("g", 42);
    EXPECT_EQ(files->getFileInfo("g").progress, 42);

    // Updating an unknown guid creates no record. The read below returns defaults.
    files->updateFileInfo("unknown", second);
    files->updateFileProgress("unknown", 1);
    FileTransferInfo const unknown = files->getFileInfo("unknown");
    EXPECT_EQ(unknown.name, "");
    EXPECT_EQ(unknown.status, FileTransferStatus::Unset);
    EXPECT_EQ(unknown.transferType, TransferType::Unset);
    // One debug line each from updateFileInfo, updateFileProgress and getFileInfo.
    EXPECT_EQ(log.count("FileManager", "debug", "There is no file info with the following guid in the list: unknown"),
              3U);
}

TEST_F(FileManagerTest, WithoutATransferAddressNothingIsSent)
{
    // Built directly, because make() would replace an empty address with the backend's.
    files = std::make_unique<FileManager>(params, *platform, "", common::ILogger::create("FileManager"),
                                          FileManager::Options{.customer = [this] { return customer.account.uid; }});
    fixtures::writeFile(tree / "a.txt", "a");
    FileTransferInfo const file = offer(tree / "a.txt");
    Transfer transfer;
    files->sendFile(file.guid, transfer.onFinished(), transfer.onProgress());
    files->downloadFile(file.guid, tree.path().string(), transfer.onProgress());
    // The same warning once from sendFile and once from downloadFile.
    EXPECT_EQ(log.count("FileManager", "warning", "File transfer url is empty"), 2U);
    runFor(200ms);
    // Gives a request time to appear. None may.
    EXPECT_TRUE(server.requests().all().empty());
}

} // namespace
} // namespace corvale::service::filemanagerV1
