// The cache files: their bytes, their names, and reading them back.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QJsonArray>

#include <gtest/gtest.h>

#include "file_cache_handler.h"
#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using loggerprocess::FileCacheHandler;
using loggerprocess::JsonDataTypes::JsonRecords;

// A record identified only by its `installationId`, so tests can tell records apart by that id.
JsonRecords record(QString const& id)
{
    return JsonRecords(QJsonObject{{"installationId", id}});
}

// Every entry read back is expected with retry count 0, even where `writeLogs` was given 1 or 2.
std::vector<QString> idsOf(std::vector<FileCacheHandler::Entry> const& entries)
{
    std::vector<QString> ids;
    for (auto const& [records, retries] : entries) {
        EXPECT_EQ(retries, 0);
        ids.push_back(records.object().value("installationId").toString());
    }
    return ids;
}

// File names in the folder, sorted, so they can be compared in name order.
std::vector<std::string> namesIn(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FileCacheHandlerTest : public ::testing::Test {
protected:
    // The cache folder lies under the temporary directory and does not exist until the first
    // write.
    fixtures::TempDir dir;
    fs::path const folder = dir / "appdata";
    FileCacheHandler cache{folder};
    QDateTime const when{QDate(2026, 12, 10), QTime(21, 5, 9, 123)};
};

TEST_F(FileCacheHandlerTest, AnEmptyRecordIsItsLengthAndItsText)
{
    ASSERT_TRUE(cache.writeLogs({{JsonRecords(QJsonObject{}), 3}}, when));

    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"CachedLogs_20261210__21_05_09_123.log"});
    auto const file = folder / "CachedLogs_20261210__21_05_09_123.log";
    // The file holds a four-byte big-endian length (2) followed by the text "{}", six bytes in
    // all. The retry count of 3 does not appear in it.
    EXPECT_EQ(fixtures::readFile(file), std::string("\x00\x00\x00\x02{}", 6));
    // The file is readable and writable by its owner only.
    EXPECT_EQ(fixtures::fileMode(file), 0600);
}

TEST_F(FileCacheHandlerTest, RecordsComeBackFileByFileInTheOrderWrittenAndTheFilesGo)
{
    // Written out of time order. `readLogs` must still return the records by the timestamps in the
    // file names, and in order within each file.
    ASSERT_TRUE(cache.writeLogs({{record("b1"), 2}, {record("b2"), 0}}, when.addSecs(60)));
    ASSERT_TRUE(cache.writeLogs({{record("a1"), 1}}, when));
    // The same moment again: a name of its own, a millisecond on.
    ASSERT_TRUE(cache.writeLogs({{record("c1"), 0}}, when.addSecs(60)));
    // An empty write succeeds and creates no file.
    ASSERT_TRUE(cache.writeLogs({}, when)) << "nothing to write";
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"CachedLogs_20261210__21_05_09_123.log",
                                                         "CachedLogs_20261210__21_06_09_123.log",
                                                         "CachedLogs_20261210__21_06_09_124.log"}));

    EXPECT_EQ(idsOf(cache.readLogs()), (std::vector<QString>{"a1", "b1", "b2", "c1"}));
    // Each file read is deleted, so a second read finds nothing.
    EXPECT_TRUE(namesIn(folder).empty()) << "every file read is deleted";
    EXPECT_TRUE(cache.readLogs().empty());
}

TEST_F(FileCacheHandlerTest, UnreadableRecordsAreSkippedAndTheRestIsRead)
{
    auto const good = FileCacheHandler::encode({{record("ok"), 0}});
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<QString> ids;
    };
    // Each record is a length followed by that many bytes. Text that is not a JSON object is
    // skipped and decoding goes on. A length longer than the bytes left, or a length field of only
    // two bytes, drops that tail.
    Case const cases[] = {
        {"not JSON", QByteArray("\x00\x00\x00\x03" "abc", 7) + good, {"ok"}},
        {"an array", QByteArray("\x00\x00\x00\x02[]", 6) + good, {"ok"}},
        {"cut short", good + QByteArray("\x00\x00\x00\x09{}", 6), {"ok"}},
        {"a count cut short", good + QByteArray("\x00\x00", 2), {"ok"}},
        {"empty", QByteArray(), {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(FileCacheHandler::decode(c.bytes, "test")), c.ids);
    }
}

TEST_F(FileCacheHandlerTest, OnlyOwnRegularFilesAreRead)
{
    ASSERT_TRUE(cache.writeLogs({{record("own"), 0}}, when));
    // A link planted in the shared folder, pointing at a file full of records.
    auto const elsewhere = dir / "elsewhere.log";
    fixtures::writeFile(elsewhere, FileCacheHandler::encode({{record("planted"), 0}}).toStdString());
    // A symlink that has a cache file's name but points outside the folder.
    fs::create_symlink(elsewhere, folder / "CachedLogs_20261210__21_05_09_999.log");

    // Only the regular file is read. The link is neither followed nor deleted, and its target is
    // untouched.
    EXPECT_EQ(idsOf(cache.readLogs()), std::vector<QString>{"own"});
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"CachedLogs_20261210__21_05_09_999.log"})
        << "what is not read stays";
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(FileCacheHandlerTest, WritingMakesTheFolderAndNeverFollowsALink)
{
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(cache.writeLogs({{record("x"), 0}}, when));
    EXPECT_EQ(namesIn(folder).size(), 1u);

    // A link under the next name is not written through.
    auto const target = dir / "target";
    fixtures::writeFile(target, "keep");
    fs::create_symlink(target, folder / "CachedLogs_20261210__21_05_10_000.log");
    // 877 ms past .123 lands on .000 of the next second, the very name the link holds. Yet the
    // target keeps "keep", and both records come back, so "y" was written to a file of its own.
    ASSERT_TRUE(cache.writeLogs({{record("y"), 0}}, when.addMSecs(877)));
    EXPECT_EQ(fixtures::readFile(target), "keep");
    EXPECT_EQ(idsOf(cache.readLogs()), (std::vector<QString>{"x", "y"}));
}

} // namespace
