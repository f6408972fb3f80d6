// The listing check and the unzip tool on archives made entry by entry: what
// may leave the folder it is unpacked into is refused on both roads (bytes and
// file) and nothing of it is unpacked; what stays inside unpacks, over what
// is there, from paths no shell would take as they are.
#include "archive/zip.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "archive/program.h"
#include "archive/unpacked.h"
#include "archive_fixtures.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"

namespace archive {
namespace {

namespace fs = std::filesystem;
using fixtures::Entry;

std::vector<std::byte> bytesOf(fs::path const& file)
{
    // Reads the whole file for the in-memory overload of checkListing; a file that cannot be
    // opened gives no bytes.
    std::ifstream in(file, std::ios::binary);
    std::string const text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto const* begin = reinterpret_cast<std::byte const*>(text.data());
    return {begin, begin + text.size()};
}

// Every entry under `folder`, relative to it, sorted.
std::vector<std::string> entriesUnder(fs::path const& folder)
{
    std::vector<std::string> entries;
    for (auto const& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(fs::relative(entry.path(), folder).string());
    // Sorted so two listings compare as vectors, whatever order the directory iterator yields.
    std::sort(entries.begin(), entries.end());
    return entries;
}

class ZipTest : public ::testing::Test {
protected:
    ::fixtures::TempDir dir;
    ::fixtures::LogCapture logs;
    fs::path const archive = dir / "update.zip";
    fs::path const folder = dir / "unpacked";
    // "..hidden" and "x..y" hold ".." only inside a part, so this list passes only because whole
    // parts are compared.
    std::vector<Entry> const good = {
        {"app/", "", Entry::Kind::Folder, 0755},
        {"app/run", "#!/bin/sh\n", Entry::Kind::File, 0755},
        {"app/data/..hidden", "dots inside a name are fine"},
        {"app/x..y/z", "z"},
    };
};

TEST_F(ZipTest, AnEntryThatCouldLeaveTheFolderMakesTheArchiveBrokenAndNothingIsUnpacked)
{
    struct Case {
        std::string name;
        Entry bad;
        std::error_code fault;
    };
    // Backslashes count as separators just as '/' does, and every link is refused, even one whose
    // target stays inside the folder.
    std::vector<Case> const cases = {
        {"absolute name", {"/tmp/escaped"}, ListingFault::AbsoluteName},
        {"absolute folder", {"/tmp/", "", Entry::Kind::Folder}, ListingFault::AbsoluteName},
        {"backslash at the start", {"\\tmp\\escaped"}, ListingFault::AbsoluteName},
        {"parent part", {"../x"}, ListingFault::ParentPart},
        {"parent part inside", {"app/../../x"}, ListingFault::ParentPart},
        {"parent part at the end", {"app/..", "", Entry::Kind::Folder}, ListingFault::ParentPart},
        {"parent part with backslashes", {"app\\..\\..\\x"}, ListingFault::ParentPart},
        {"a link inside", {"app/link", "../../outside", Entry::Kind::Link, 0777}, ListingFault::Link},
        {"a link to a file inside", {"app/self", "run", Entry::Kind::Link, 0777}, ListingFault::Link},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = good;
        // The bad entry goes second, after "app/", so the scan passes one good entry before it and
        // stops before the good ones after it.
        entries.insert(entries.begin() + 1, c.bad);
        fixtures::writeZip(archive, entries);
        EXPECT_EQ(checkListing(archive), c.fault);
        // The file road and the bytes road must give the same fault.
        EXPECT_EQ(checkListing(bytesOf(archive)), c.fault);
        EXPECT_TRUE(logs.has("Archive", "error", c.bad.name)) << "the entry is named in the log";

        fs::remove_all(folder);
        fs::create_directories(folder);
        std::error_code error;
        // The listing refuses before the tool starts, so there is no exit status and error carries
        // the fault.
        EXPECT_EQ(unpack(archive, folder, error), std::nullopt);
        EXPECT_EQ(error, c.fault);
        // The test expects exitText to turn a refusal without an exit code into " refused: "
        // followed by the fault's message.
        EXPECT_EQ(exitText(std::nullopt, error), " refused: " + c.fault.message());
        EXPECT_EQ(entriesUnder(folder), std::vector<std::string>{}) << "nothing unpacked";
        EXPECT_FALSE(fs::exists(dir / "x") || fs::exists("/tmp/escaped"));
    }
}

TEST_F(ZipTest, WhatIsNoZipArchiveIsRefusedOnBothRoads)
{
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> const cases = {
        {"empty", ""},
        {"text", "PK\3\4 this is no zip archive"},
        {"end record alone with a wrong count", std::string("PK\5\6\0\0\0\0\1\0\1\0\0\0\0\0\0\0\0\0\0\0", 22)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ::fixtures::writeFile(archive, c.bytes);
        EXPECT_EQ(checkListing(archive), ListingFault::Unreadable);
        auto const* begin = reinterpret_cast<std::byte const*>(c.bytes.data());
        EXPECT_EQ(checkListing(std::span<std::byte const>(begin, c.bytes.size())), ListingFault::Unreadable);
        std::error_code error;
        // An empty optional also compares unequal to 0, so this holds whether the tool failed or
        // could not be run at all.
        EXPECT_NE(test(archive, error), 0);
    }
}

// Opening a FIFO for reading waits for a writer, so listing one as an ordinary file would hang
// here; a missing path, a FIFO and a folder must all give Unreadable.
TEST_F(ZipTest, OnlyARegularFileIsListedAndAFifoIsNotWaitedFor)
{
    EXPECT_EQ(checkListing(dir / "missing.zip"), ListingFault::Unreadable);
    ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
    EXPECT_EQ(checkListing(dir / "fifo.zip"), ListingFault::Unreadable);
    EXPECT_EQ(checkListing(dir.path()), ListingFault::Unreadable);
}

TEST_F(ZipTest, AGoodArchiveIsTestedAndUnpackedOverWhatIsThereFromAnyPath)
{
    // Quotes, blanks, a leading dash and command text in the paths reach
    // the tool as they are.
    fs::path const odd = dir / "it's a \"folder\" $(touch pwned)";
    fs::create_directories(odd);
    // The archive's name starts with "-q" and the target's with "-d", both options of the tool if
    // passed bare.
    fs::path const oddArchive = odd / "-q it's.zip";
    fs::path const target = odd / "-d 'target'";
    fixtures::writeZip(oddArchive, good);
    // An older app/run must be overwritten and an unrelated file kept, since unpacking adds to the
    // folder rather than replacing it.
    fs::create_directories(target / "app");
    ::fixtures::writeFile(target / "app" / "run", "old");
    ::fixtures::writeFile(target / "kept", "kept");

    std::error_code error;
    EXPECT_EQ(checkListing(oddArchive), std::error_code());
    EXPECT_EQ(test(oddArchive, error), 0) << error.message();
    // The second unpack runs over its own output and must succeed as well, because existing files
    // are overwritten without a prompt.
    for (int time = 0; time < 2; ++time) {
        EXPECT_EQ(unpack(oddArchive, target, error), 0) << error.message();
        EXPECT_EQ(::fixtures::readFile(target / "app" / "run"), "#!/bin/sh\n");
        EXPECT_EQ(::fixtures::readFile(target / "app" / "x..y" / "z"), "z");
        EXPECT_EQ(::fixtures::readFile(target / "kept"), "kept");
    }
    // Had a shell read the folder name, $(touch pwned) would have made a file named pwned in the
    // temporary folder or the working directory.
    EXPECT_FALSE(fs::exists(dir / "pwned") || fs::exists("pwned"));

    // A relative path that starts with a dash is no option either.
    fs::path const previous = fs::current_path();
    // From inside odd, operand turns the relative paths into "./-q it's.zip" and "./-d 'target'".
    // EXPECT does not return early, so the old working directory is always restored.
    fs::current_path(odd);
    EXPECT_EQ(unpack("-q it's.zip", "-d 'target'", error), 0) << error.message();
    fs::current_path(previous);
}

TEST_F(ZipTest, ADamagedEntryFailsTheTest)
{
    fixtures::writeZip(archive, {{"data", std::string(4096, 'a')}});
    std::string bytes = ::fixtures::readFile(archive);
    // The stored bytes of the one entry follow its local header and name.
    auto const data = bytes.find("aaaa");
    ASSERT_NE(data, std::string::npos);
    // Only byte 100 of the data changes, with headers and directory untouched, so only the tool's
    // check of the data against its stored checksum can notice.
    bytes[data + 100] = 'b';
    ::fixtures::writeFile(archive, bytes);
    EXPECT_EQ(checkListing(archive), std::error_code()) << "the listing itself is fine";
    std::error_code error;
    auto const code = test(archive, error);
    ASSERT_TRUE(code.has_value()) << error.message();
    EXPECT_NE(*code, 0);
    // The test expects a nonzero exit code to read " failed with exit code: " followed by the
    // number.
    EXPECT_EQ(exitText(code, error), " failed with exit code: " + std::to_string(*code));
}

TEST(ArchiveProgram, AProgramThatCannotRunSaysWhyAndAnEndBySignalIsAFailure)
{
    std::error_code error;
    // A program that cannot be started gives no exit status and sets error.
    EXPECT_EQ(run("/nonexistent/program", {}, error), std::nullopt);
    EXPECT_TRUE(error);
    EXPECT_EQ(exitText(std::nullopt, error), " could not be run: " + error.message());

    EXPECT_EQ(run("/bin/sh", {"-c", "exit 7"}, error), 7);
    // A shell that kills itself with signal 9 still yields an exit value, and that value is not 0.
    auto const killed = run("/bin/sh", {"-c", "kill -9 $$"}, error);
    ASSERT_TRUE(killed.has_value()) << error.message();
    EXPECT_NE(*killed, 0);
}

TEST(ArchiveUnpacked, TheUnpackFolderIsNewAndPrivateAndUnpackedFilesLoseGroupAndOthersWrite)
{
    ::fixtures::TempDir dir;
    auto const first = makeUnpackFolder(dir.path(), "update");
    auto const second = makeUnpackFolder(dir.path(), "update");
    ASSERT_TRUE(first && second);
    // Two folders made with the same prefix must get different names.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->filename().string().starts_with("update-"));
    EXPECT_EQ(::fixtures::fileMode(*first), 0700u);
    // A parent folder that does not exist gives an empty result.
    EXPECT_FALSE(makeUnpackFolder(dir / "missing", "update"));

    fs::create_directories(*first / "sub");
    ::fixtures::writeFile(*first / "sub" / "file", "x");
    fs::permissions(*first / "sub", fs::perms(0777));
    fs::permissions(*first / "sub" / "file", fs::perms(0666));
    ::fixtures::writeFile(dir / "outside", "x");
    fs::permissions(dir / "outside", fs::perms(0666));
    // The link points out of the folder to a 0666 file, which must keep its mode.
    fs::create_symlink(dir / "outside", *first / "link");
    // Group and others lose their write bits while the owner's bits stay: 0777 becomes 0755 and
    // 0666 becomes 0644.
    EXPECT_TRUE(keepWritableByOwnerOnly(*first));
    EXPECT_EQ(::fixtures::fileMode(*first / "sub"), 0755u);
    EXPECT_EQ(::fixtures::fileMode(*first / "sub" / "file"), 0644u);
    EXPECT_EQ(::fixtures::fileMode(dir / "outside"), 0666u) << "a link is not followed";
}

} // namespace
} // namespace archive
