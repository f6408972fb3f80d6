/*
 * Tests the low-level file helpers on real files, folders, links and FIFOs in a temporary folder.
 * Failures are reported as system error codes that hold the errno, and the tests compare them with
 * exact values such as ENOENT, ELOOP or EPERM. Many cases make sure the helpers never follow
 * symbolic links or open FIFOs. Failed replacements or exchanges must leave every name as it was.
 */
#include "osapi/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace fs = std::filesystem;
using namespace osapi;

namespace {

// Copies the text into bytes, for comparison with readFile's byte vector.
std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// A regular file that belongs to another user: made so when we can, else one
// of the system's.
std::filesystem::path foreignFile(fixtures::TempDir const& dir)
{
    // Without root no file can be given away, so /etc/passwd is used as a file owned by someone
    // else.
    if (::geteuid() != 0)
        return "/etc/passwd";
    const auto path = dir / "foreign";
    fixtures::writeFile(path, "theirs");
    // A failed chown shows as a test failure, instead of quietly leaving the file as the caller's
    // own.
    EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    return path;
}

} // namespace

TEST(FileReplacement, LinksAreReplacedNeverWrittenThroughAndTheModeIgnoresTheUmask)
{
    for (const auto flush : {FlushToDisk::No, FlushToDisk::Yes}) {
        fixtures::TempDir dir;
        fixtures::writeFile(dir / "victim", "keep");
        // Links at both the temporary name and the final name point at victim, which must keep
        // "keep".
        fs::create_symlink(dir / "victim", dir / "file.part");
        fs::create_symlink(dir / "victim", dir / "file");

        // A umask of 077 would cut 0644 down to 0600 if the mode followed it.
        const mode_t previous = ::umask(077);
        const auto error = osapi::replaceFile(dir / "file", "new", 0644, ".part", flush);
        ::umask(previous);

        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(fixtures::readFile(dir / "victim"), "keep");
        EXPECT_FALSE(fs::is_symlink(dir / "file"));
        EXPECT_EQ(fixtures::readFile(dir / "file"), "new");
        // symlink_status makes sure that not even a dangling link is left at the temporary name.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "file.part")));
        struct stat status {};
        ASSERT_EQ(::stat((dir / "file").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }
}

TEST(FileReplacement, AFailedReplacementLeavesTheFileAsItWasAndNoTemporary)
{
    fixtures::TempDir dir;
    // A rename can't put a file over a folder that holds something.
    fs::create_directories(dir / "taken" / "inside");

    const auto error = osapi::replaceFile(dir / "taken", "new", 0644, ".part");

    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    EXPECT_FALSE(fs::exists(dir / "taken.part"));
    // A missing parent folder gives no_such_file_or_directory.
    EXPECT_EQ(osapi::replaceFile(dir / "missing" / "file", "new", 0644, ".part"), std::errc::no_such_file_or_directory);
}

TEST(ReadFile, GivesTheContentOrTheErrno)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "empty", "");
    // The length of 4 keeps the zero byte and the 0xff byte in the content.
    std::string binary("a\0b\xff", 4);
    fixtures::writeFile(dir / "binary", binary);

    std::error_code error;
    auto empty = readFile(dir / "empty", error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(empty.empty());

    auto content = readFile(dir / "binary", error);
    ASSERT_FALSE(error);
    EXPECT_EQ(content, bytesOf(binary));

    readFile(dir / "missing", error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.value(), ENOENT);
    // The system category means that value() is the raw errno.
    EXPECT_EQ(error.category(), std::system_category());

    // Reading a folder gives EISDIR.
    readFile(dir.path(), error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.value(), EISDIR);

    // Neither waits for a writer, nor reads what is not a file.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Neither a FIFO without a writer nor /dev/zero, which never ends, may hang the read. Both
    // give EINVAL.
    for (auto const& path : {dir / "fifo", fs::path("/dev/zero")}) {
        readFile(path, error);
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(error.value(), EINVAL) << path;
    }
}

TEST(FileReplacement, ReplacesTheFileThroughTheTemporaryName)
{
    fixtures::TempDir dir;
    const auto path = dir / "params.json";
    fixtures::writeFile(path, "old content that is longer");

    // With the ".tmp" suffix, the temporary name is params.json.tmp.
    auto error = replaceFile(path, R"({"a":"1"})", 0644, ".tmp", FlushToDisk::Yes);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(fixtures::readFile(path), R"({"a":"1"})");
    EXPECT_FALSE(std::filesystem::exists(dir / "params.json.tmp"));

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Only the group and world write bits are checked: 0644 & 0022 = 0.
    EXPECT_EQ(status.st_mode & 0022, 0u); // never group- or world-writable

    // An empty view writes an empty file and gives no error.
    ASSERT_FALSE(replaceFile(path, std::string_view(), 0644, ".tmp", FlushToDisk::Yes));
    EXPECT_EQ(fixtures::readFile(path), "");
}

TEST(FileReplacement, FailuresLeaveTheFileAlone)
{
    fixtures::TempDir dir;
    const auto path = dir / "params.json";
    fixtures::writeFile(path, "kept");

    // A link planted at the temporary name is never followed: it is replaced
    // by a fresh file of our own.
    fixtures::writeFile(dir / "elsewhere", "victim");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "params.json.tmp");
    // The replacement succeeds despite the planted link.
    ASSERT_FALSE(replaceFile(path, "new", 0644, ".tmp", FlushToDisk::Yes));
    EXPECT_EQ(fixtures::readFile(dir / "elsewhere"), "victim");
    EXPECT_EQ(fixtures::readFile(path), "new");
    // The old content is restored for the cases that follow.
    fixtures::writeFile(path, "kept");

    auto noFolder = replaceFile(dir / "missing" / "x.json", "new", 0644, ".tmp", FlushToDisk::Yes);
    ASSERT_TRUE(noFolder);
    // A missing folder gives the error value ENOENT.
    EXPECT_EQ(noFolder.value(), ENOENT);

    // The rename cannot replace a folder.
    std::filesystem::create_directories(dir / "folder" / "child");
    // Renaming over a folder that holds a child fails, and the folder is left in place.
    auto overFolder = replaceFile(dir / "folder", "new", 0644, ".tmp", FlushToDisk::Yes);
    ASSERT_TRUE(overFolder);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST(OpenOwnFile, AcceptsOnlyARegularFileOfOurOwn)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "own", "mine");
    std::filesystem::create_symlink(dir / "own", dir / "link");
    std::filesystem::create_directory(dir / "folder");

    struct Case {
        std::filesystem::path path;
        int flags;
        int error; // 0: opens
    };
    // The link gives ELOOP because it is never followed. The folder and the other user's file give
    // EPERM, and the absent file gives ENOENT. With O_CREAT a new file is opened.
    const Case cases[] = {
        {dir / "own", O_RDONLY, 0},
        {dir / "created", O_WRONLY | O_CREAT, 0},
        {dir / "link", O_RDONLY, ELOOP},
        {dir / "folder", O_RDONLY, EPERM},
        {foreignFile(dir), O_RDONLY, EPERM},
        {dir / "absent", O_RDONLY, ENOENT},
    };
    for (auto const& c : cases) {
        std::error_code error;
        const auto opened = openOwnFile(c.path, c.flags, 0644, error);
        if (c.error == 0) {
            ASSERT_FALSE(error) << c.path;
            // Every descriptor that opens is close-on-exec.
            EXPECT_TRUE(::fcntl(opened.get(), F_GETFD) & FD_CLOEXEC);
        } else {
            ASSERT_TRUE(error) << c.path;
            EXPECT_EQ(error.value(), c.error) << c.path;
        }
    }
}

TEST(ExchangePaths, SwapsTwoNamesOrMovesNeither)
{
    struct Case {
        std::string name;
        bool secondIsFolder;
        bool secondExists;
        int error; // 0: swapped
    };
    const Case cases[] = {
        {"two folders", true, true, 0},
        {"a folder and a file", false, true, 0},
        {"a missing second name", true, false, ENOENT},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        fixtures::writeTree(dir.path(), {{"first/marker", "first"}});
        if (c.secondExists && c.secondIsFolder)
            fixtures::writeTree(dir.path(), {{"second/marker", "second"}});
        else if (c.secondExists)
            fixtures::writeFile(dir / "second", "second");

        // The swap works for two folders and for a folder with a file, and fails when the second
        // name is missing.
        const auto error = exchangePaths(dir / "first", dir / "second");

        EXPECT_EQ(error.value(), c.error) << error.message();
        // On success, first's marker is found at second/marker. On failure it is still at
        // first/marker.
        EXPECT_EQ(fixtures::readFile(dir / (c.error ? "first" : "second") / "marker"), "first");
        if (c.secondExists) {
            const auto other = dir / (c.error ? "second" : "first");
            EXPECT_EQ(fixtures::readFile(c.secondIsFolder ? other / "marker" : other), "second");
        } else {
            // When the second name was missing, nothing appears there afterwards.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "second")));
        }
    }
}

TEST(FlushTree, FlushesFilesAndFoldersWithoutOpeningFifosOrFollowingLinks)
{
    fixtures::TempDir dir;
    fixtures::writeTree(dir / "tree", {{"Contents/MacOS/program", "code"}, {"Contents/version", "1"}});
    // Opening a FIFO for reading waits for a writer: it must never be opened.
    ASSERT_EQ(::mkfifo((dir / "tree" / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "outside-fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "outside-fifo", dir / "tree" / "link-to-fifo");
    // Following this link would loop back into the tree above it.
    fs::create_directory_symlink(dir.path(), dir / "tree" / "link-to-a-folder-above");

    // A whole tree, a single file and a link to a FIFO must each flush without error and without
    // hanging.
    for (const auto& path : {dir / "tree", dir / "tree" / "Contents" / "version", dir / "tree" / "link-to-fifo"})
        EXPECT_FALSE(flushTree(path)) << path;
    // A missing path gives ENOENT.
    EXPECT_EQ(flushTree(dir / "missing").value(), ENOENT);
}
