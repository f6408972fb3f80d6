// The updater's CSV log: waiting for its mark, turning rows into events, and
// what the collector does with them.
#include <QElapsedTimer>

#include "collector_fixture.h"
#include "file_cache_handler.h"
#include "qtplatform/host_validator.h"

namespace {

using namespace loggertest;
using loggerprocess::FileCacheHandler;

// One row of ten fields; field 7 is the message.
std::string row(std::string const& message, std::string const& tag = "")
{
    // The ten fields, by position: time, utcTime, level, app, facility, tag, sessionId, message,
    // processId, threadId; with the default empty tag the first event has no "tag" key at all, as
    // the expected map below shows.
    return "2026-12-10T21:05:09.123;2026-12-10T20:05:09.123;info;UnattendedUpdater;Updater;" + tag +
           ";sess-9;" + message + ";42;7";
}

class UpdaterLogImportTest : public CollectorTest {
protected:
    std::filesystem::path const csv = appdata / "UnattendedUpdater.csv";
    std::filesystem::path const copy = appdata / "UnattendedUpdaterCopy.csv";

    // Rows become events at the start; the batch timer sends what is left.
    loggerprocess::LoggerTimings timings() const
    {
        auto timings = fastTimings();
        // At 200 ms the batch timer sends what the start left queued well within the runUntil
        // wait.
        timings.batch = 200ms;
        return timings;
    }
};

TEST_F(UpdaterLogImportTest, RowsBecomeEventsAndTheFileGoes)
{
    // Six lines, four events: the CRLF ending leaves no "\r" in the first event's threadId, the
    // three-field line and the empty line yield nothing, and " finished" appended to the last row
    // puts the mark at the very end of the file.
    fixtures::writeFile(csv, row("first") + "\r\n" + row("with tag", "UpdateTag") + "\n" + row("a;b") + "\n" +
                                 "too;few;fields\n" + "\n" + row("last, without a line end") + " finished");
    makeCollector({}, timings());
    // Both files are already gone when makeCollector returns, so the import happens while the
    // collector is being made, not later in the event loop.
    EXPECT_FALSE(std::filesystem::exists(csv));
    EXPECT_FALSE(std::filesystem::exists(copy));

    ASSERT_TRUE(runUntil([&] { return ingestion.events().size() == 4; }));
    auto const events = ingestion.events();
    EXPECT_EQ(events[0], (std::map<std::string, std::string>{{"time", "2026-12-10T21:05:09.123"},
                                                             {"utcTime", "2026-12-10T20:05:09.123"},
                                                             {"level", "info"},
                                                             {"app", "UnattendedUpdater"},
                                                             {"facility", "Updater"},
                                                             {"sessionId", "sess-9"},
                                                             {"message", "first"},
                                                             {"processId", "42"},
                                                             {"threadId", "7"}}));
    EXPECT_EQ(events[1].at("tag"), "UpdateTag");
    // A ";" in a message shifts the later fields; the tenth and beyond are lost.
    EXPECT_EQ(events[2].at("message"), "a");
    // Trace: after "sess-9" the fields run "a", "b", "42", "7", so message is "a", processId "b",
    // threadId "42", and "7" has no slot.
    EXPECT_EQ(events[2].at("processId"), "b");
    EXPECT_EQ(events[2].at("threadId"), "42");
    EXPECT_EQ(events[3].at("message"), "last, without a line end");
    // A row without a line end still counts, and its last field keeps everything after the final
    // ";", spaces included.
    EXPECT_EQ(events[3].at("threadId"), "7 finished");
}

TEST_F(UpdaterLogImportTest, TheImportWaitsForTheMarkOnlySoLong)
{
    struct Case {
        const char* name;
        std::string content;
        bool waits;
    };
    // 300 bytes is more than the 256-byte tail the mark is looked for in, so filler after
    // "finished" hides the mark.
    auto const filler = std::string(300, 'x');
    Case const cases[] = {
        {"marked at the end", row("a") + "\n" + filler + "\nfinished\n", false},
        {"a short file marked", row("a") + "\nfinished", false},
        {"the mark further back than the last 256 bytes", row("a") + "\nfinished\n" + filler + "\n", true},
        {"never marked", row("a") + "\n", true},
    };
    auto slow = timings();
    // With a 1500 ms wait, a case that waits takes at least that long, and one that finds the mark
    // returns clearly sooner.
    slow.updaterWaitAtStart = 1500ms;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(csv, c.content);
        QElapsedTimer elapsed;
        elapsed.start();
        makeCollector({}, slow);
        // Elapsed time is taken around makeCollector alone, so the wait for the mark must block
        // inside it.
        EXPECT_EQ(elapsed.elapsed() >= 1500, c.waits) << elapsed.elapsed() << " ms";
        // Whether the mark is found or the wait runs out, the file is imported and removed.
        EXPECT_FALSE(std::filesystem::exists(csv)) << "imported either way";
    }
}

TEST_F(UpdaterLogImportTest, ACopyLeftBehindIsImportedFirstAndTheNewFileWaits)
{
    // Both files are marked, so the new file is left alone only because a copy is present, not for
    // lack of a mark.
    fixtures::writeFile(copy, row("from the copy") + "\nfinished");
    fixtures::writeFile(csv, row("from the new file") + "\nfinished");
    makeCollector({}, timings());
    EXPECT_FALSE(std::filesystem::exists(copy));
    // At start the copy is consumed while the new file stays on disk untouched.
    EXPECT_TRUE(std::filesystem::exists(csv));
    ASSERT_TRUE(runUntil([&] { return !ingestion.events().empty(); }));
    EXPECT_EQ(uploadedMessages(), std::vector<std::string>{"from the copy"});

    // The waiting file is imported only on flushAndExit, and its event is uploaded after the
    // copy's before flushFinished fires.
    collector->flushAndExit();
    ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }));
    EXPECT_FALSE(std::filesystem::exists(csv));
    EXPECT_EQ(uploadedMessages(), (std::vector<std::string>{"from the copy", "from the new file"}));
}

TEST_F(UpdaterLogImportTest, RecordsTheImportQueuedSurviveTheCacheFiles)
{
    // A cache file holding one record with an empty events array is written before the collector
    // starts, so it is loaded at start next to the import.
    FileCacheHandler(appdata).writeLogs(
        {{loggerprocess::JsonDataTypes::JsonRecords(QJsonObject{{"events", QJsonArray{}}}), 0}});
    std::string rows;
    for (int i = 1; i <= 5; ++i)
        rows += row("row " + std::to_string(i)) + "\n";
    fixtures::writeFile(csv, rows + "finished");
    HostValidator::instance().setAllowedHostPatterns({"nowhere.invalid"});

    auto& logs = makeCollector({}, timings());
    // Five rows give one queued record, not five: the import turns the whole file into a single
    // record.
    EXPECT_EQ(logs.pendingCount(), 2u) << "the cached record and the imported one";
}

} // namespace
