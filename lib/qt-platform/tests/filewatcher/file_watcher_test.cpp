// The directory watcher tells its owner, on the main thread, about regular
// files that appear, once each, and nothing after it is gone.

#include "filewatcher/file_watcher.h"

#include <fstream>
#include <thread>

#include "sockets_fixture.h"

using namespace std::chrono_literals;

namespace {

class FileWatcherTest : public SocketsTest {
protected:
    std::unique_ptr<IFileWatcher> watch()
    {
        return platform->createFileWatcher(watched.path().string(), [this](std::set<boost::filesystem::path> files) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            EXPECT_FALSE(files.empty());
            calls.push_back(std::move(files));
        });
    }

    // Every path reported so far, with how often it was.
    std::map<std::string, int> reported() const
    {
        std::map<std::string, int> count;
        for (auto const& call : calls)
            for (auto const& file : call)
                ++count[file.filename().string()];
        return count;
    }

    void create(std::string const& name) { fixtures::writeFile(watched / name, "content"); }

    std::thread::id const mainThread = std::this_thread::get_id();
    fixtures::TempDir watched;
    std::vector<std::set<boost::filesystem::path>> calls;
};

} // namespace

TEST_F(FileWatcherTest, NewRegularFilesAreReportedOnceWithTheirFullPaths)
{
    create("there-before.txt");
    auto const watcher = watch();
    create("a.txt");
    create("b.txt");
    ASSERT_TRUE(runUntil([&] { return reported().size() == 2; }));
    EXPECT_EQ(reported(), (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}}));
    EXPECT_EQ(calls.front().begin()->parent_path().string(), watched.path().string());

    // Not reported: a folder, a changed file, a removed file, a dangling link.
    std::filesystem::create_directory(watched / "folder");
    std::ofstream(watched / "a.txt", std::ios::app) << "more";
    std::filesystem::remove(watched / "b.txt");
    std::filesystem::create_symlink(watched / "nowhere", watched / "dangling");
    runFor(400ms);
    EXPECT_EQ(reported(), (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}}));

    // Reported: a link to a regular file, and a removed file that came back.
    std::filesystem::create_symlink(watched / "a.txt", watched / "link");
    create("b.txt");
    ASSERT_TRUE(runUntil([&] { return reported().size() == 3 && reported()["b.txt"] == 2; }));
    EXPECT_EQ(reported(), (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 2}, {"link", 1}}));
}

TEST_F(FileWatcherTest, NothingIsReportedOnceTheWatcherIsGoneWhileAnotherOneGoesOn)
{
    fixtures::TempDir otherFolder;
    std::vector<std::set<boost::filesystem::path>> otherCalls;
    auto const other = platform->createFileWatcher(
        otherFolder.path().string(), [&](std::set<boost::filesystem::path> files) { otherCalls.push_back(files); });
    auto watcher = watch();
    create("queued.txt");
    fixtures::writeFile(otherFolder / "other.txt", "content");
    // Both reports wait on the main thread's queues, which are not running.
    ASSERT_TRUE(waitUntil([&] { return scheduler->getTasksSize() >= 2; }));
    watcher.reset();
    create("after.txt");
    runFor(300ms);
    EXPECT_TRUE(calls.empty());
    // Each watcher has a queue of its own: the other's report was not dropped.
    ASSERT_EQ(otherCalls.size(), 1u);
    EXPECT_EQ(otherCalls[0].begin()->filename(), "other.txt");
}

TEST_F(FileWatcherTest, AnUnreadableDirectoryHasNoContentsAndSaysWhy)
{
    EXPECT_TRUE(FileWatcher::getDirectoryContents(watched / "missing").empty());
    EXPECT_TRUE(qtLog.has("FileWatcher", QtWarningMsg, "Could not get contents of directory '"));

    create("file");
    std::filesystem::create_directory(watched / "sub");
    auto const contents = FileWatcher::getDirectoryContents(watched.path().string());
    EXPECT_EQ(contents, (std::set<boost::filesystem::path>{(watched / "file").string()}));
}
