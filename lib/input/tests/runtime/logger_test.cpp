// The runtime's logger: line format, levels, writers and entries.

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/runtime/init.h"
#include "input/runtime/logger.h"

namespace {

// Records what it is given; keeps entries when told to.
class RecordingWriter : public CQVXLogWriter {
public:
    // One captured AddEntry call: the entry pointer, its narrow and wide texts as copied at that
    // moment, and its level.
    struct Record {
        CQVXLogEntry* entry;
        std::string narrow;
        std::wstring wide;
        QVXLOG_LEVEL level;
    };
    // Lives outside the writer, so the test can still read it after the logger has deleted the
    // writer. The flags record the registration calls and the destructor.
    struct Shared {
        std::mutex mutex;
        std::vector<Record> records;
        bool registered = false;
        bool unregistered = false;
        bool deleted = false;
    };

    RecordingWriter(Shared& shared, std::uint32_t format, bool keep = false)
        : shared_(shared), format_(format), keep_(keep)
    {
    }
    ~RecordingWriter() override { shared_.deleted = true; }

    void Registered() override { shared_.registered = true; }
    void Unregistered() override { shared_.unregistered = true; }
    // Copies the text under the mutex because several threads may log at once. Returning keep_
    // tells the logger whether this writer keeps the entry, which decides whether the entry goes
    // back to the pool.
    bool AddEntry(CQVXLogEntry* entry) override
    {
        std::lock_guard lock(shared_.mutex);
        shared_.records.push_back({entry, entry->GetTextA().str(), entry->GetTextW().str(), entry->GetLevel()});
        return keep_;
    }
    void Flush() override {}
    bool FlushFinished() override { return true; }
    // The logger asks each writer which text form it needs, narrow or wide.
    std::uint32_t RequiredFormat() override { return format_; }

private:
    Shared& shared_;
    std::uint32_t format_;
    bool keep_;
};

class RuntimeLogger : public ::testing::Test {
protected:
    // Every test in this fixture runs between QVXInit and QVXCleanup.
    void SetUp() override { ASSERT_TRUE(QVXInit(L"Test", L"Test", L"Test", 1, 0, 0, 0, false)); }
    void TearDown() override { QVXCleanup(); }

    // A logger with one narrow writer.
    std::unique_ptr<CQVXLogger> makeLogger(QVXLOG_LEVEL level, const wchar_t* name, bool omitEmptyParts,
                                           std::uint32_t format = CQVXLogWriter::kNarrowText)
    {
        // Once registered, the writer belongs to the logger, which deletes it when the logger goes
        // away.
        auto logger = std::make_unique<CQVXLogger>(level, name, omitEmptyParts, 50);
        EXPECT_TRUE(logger->RegisterWriter(new RecordingWriter(shared, format)));
        return logger;
    }

    std::vector<std::string> narrowLines()
    {
        std::vector<std::string> lines;
        for (auto const& record : shared.records)
            lines.push_back(record.narrow);
        return lines;
    }

    // Records of the writer that makeLogger registers.
    RecordingWriter::Shared shared;
};

// The line without its leading local time, which must be now.
std::string afterTime(std::string const& line)
{
    // Matches the leading local time, YYYY-MM-DD HH:MM:SS.mmm, which is 23 characters long.
    static const std::regex time(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}))");
    std::smatch match;
    if (!std::regex_search(line, match, time))
        return "(no time) " + line;
    CQVXTimeEx now;
    now.Conv(CQVXTime(true));
    // Only the year is compared with now. A missing time or a wrong year is put in front of the
    // line, so the caller's equality check fails and shows why.
    if (std::stoi(match[1]) != now.year)
        return "(not this year) " + line;
    return match.suffix();
}

TEST_F(RuntimeLogger, LinesCarryTimeLevelNamesAndMessage)
{
    struct Case {
        const wchar_t* name;
        bool omitEmptyParts;
        const char* facility;
        const char* object;
        std::string expected;
    };
    // With omitEmptyParts false, every part keeps its " - " separator even when it is empty or
    // null, so an empty name with a null facility and object gives " -  -  - ". With true, empty
    // parts vanish together with their separators. The level name is padded to ten characters, for
    // example "Info" plus six spaces.
    const Case cases[] = {
        {L"", false, "TISrv", "CQVXTerminalInputServer",
         " - Info      -  - TISrv - CQVXTerminalInputServer - started 3\r\n"},
        {L"Input", false, nullptr, nullptr, " - Info      - Input -  -  - started 3\r\n"},
        {L"", true, nullptr, "", " - Info      - started 3\r\n"},
        {L"", true, "ScrSrv", nullptr, " - Info      - ScrSrv - started 3\r\n"},
    };
    for (auto const& c : cases) {
        shared.records.clear();
        auto logger = makeLogger(QVXLOG_TRACE, c.name, c.omitEmptyParts);
        // INFO under a TRACE logger passes the level filter.
        logger->Log(QVXLOG_INFO, c.facility, c.object, "started %d", 3);
        ASSERT_EQ(shared.records.size(), 1u);
        EXPECT_EQ(afterTime(shared.records[0].narrow), c.expected);
        EXPECT_EQ(shared.records[0].level, QVXLOG_INFO);
    }
}

TEST_F(RuntimeLogger, EachWriterGetsTheTextFormItAsksFor)
{
    RecordingWriter::Shared wideShared;
    auto logger = makeLogger(QVXLOG_TRACE, L"", false);
    // A second writer that asks for wide text; the logger hands each writer its own form of the
    // same line.
    ASSERT_TRUE(logger->RegisterWriter(new RecordingWriter(wideShared, CQVXLogWriter::kWideText)));

    logger->Log(QVXLOG_WARNING, "Fac", "Obj", "narrow %s", "\xc3\xa9");
    // The wide call still yields a narrow line, with the non-ASCII character as UTF-8 bytes, and
    // the narrow call also yields a wide line for the wide writer.
    logger->Log(QVXLOG_ERROR, L"Fac", L"Obj", L"wide %s", L"\u00e9");
    ASSERT_EQ(shared.records.size(), 2u);
    ASSERT_EQ(wideShared.records.size(), 2u);
    EXPECT_EQ(afterTime(shared.records[0].narrow), " - Warning   -  - Fac - Obj - narrow \xc3\xa9\r\n");
    EXPECT_EQ(afterTime(shared.records[1].narrow), " - Error     -  - Fac - Obj - wide \xc3\xa9\r\n");
    // substr(23) skips the wide local time, which is the same 23 characters as the narrow one.
    EXPECT_EQ(wideShared.records[0].wide.substr(23), L" - Warning   -  - Fac - Obj - narrow \u00e9\r\n");
    EXPECT_EQ(wideShared.records[1].wide.substr(23), L" - Error     -  - Fac - Obj - wide \u00e9\r\n");
}

TEST_F(RuntimeLogger, KeepsOnlyLevelsUpToItsOwn)
{
    auto logger = makeLogger(QVXLOG_INFO, L"", true);
    // Logs levels 0 to 9 with the logger at INFO. Seven lines pass, for levels 0 to 6, so INFO is
    // level 6 and every higher number is dropped.
    for (std::uint32_t level = 0; level <= 9; ++level)
        logger->Log(static_cast<QVXLOG_LEVEL>(level), "F", nullptr, "level %u", level);
    ASSERT_EQ(shared.records.size(), 7u) << "0 to 6";
    EXPECT_EQ(afterTime(shared.records[5].narrow), " - Notice    - F - level 5\r\n");
    EXPECT_EQ(afterTime(shared.records[0].narrow), " - Emergency - F - level 0\r\n");

    // Level 9 is refused and leaves the old level in place. TRACE is accepted and lets a trace
    // line through, while level 9 is still dropped.
    EXPECT_FALSE(logger->SetLogLevel(static_cast<QVXLOG_LEVEL>(9)));
    EXPECT_EQ(logger->GetLogLevel(), QVXLOG_INFO);
    EXPECT_TRUE(logger->SetLogLevel(QVXLOG_TRACE));
    logger->Log(QVXLOG_TRACE, "F", nullptr, "now");
    logger->Log(static_cast<QVXLOG_LEVEL>(9), "F", nullptr, "never");
    ASSERT_EQ(shared.records.size(), 8u);
    EXPECT_EQ(afterTime(shared.records[7].narrow), " - Trace     - F - now\r\n");
}

TEST_F(RuntimeLogger, RefusesAnEleventhWriterAndOneRegisteredTwice)
{
    RecordingWriter::Shared first;
    RecordingWriter::Shared others;
    std::vector<std::uint32_t> bits;
    {
        CQVXLogger logger(QVXLOG_TRACE, L"", false, 50);
        // A null writer is refused.
        EXPECT_FALSE(logger.RegisterWriter(nullptr));
        auto* writer = new RecordingWriter(first, CQVXLogWriter::kNarrowText);
        ASSERT_TRUE(logger.RegisterWriter(writer));
        EXPECT_TRUE(first.registered);
        // Registration sets the owner and calls Registered. A writer that already has an owner is
        // refused by the same logger and by any other one.
        EXPECT_EQ(writer->GetOwner(), &logger);
        EXPECT_FALSE(logger.RegisterWriter(writer)) << "registered already";
        CQVXLogger otherLogger(QVXLOG_TRACE, L"", false, 50);
        EXPECT_FALSE(otherLogger.RegisterWriter(writer)) << "belongs to another logger";

        // Each registered writer gets one bit, doubling from 1 up to 512, ten in all. The eleventh
        // writer finds no bit left and is refused without an owner or a Registered call.
        bits.push_back(writer->GetBit());
        for (int i = 1; i < 10; ++i) {
            auto* another = new RecordingWriter(others, CQVXLogWriter::kNarrowText);
            ASSERT_TRUE(logger.RegisterWriter(another));
            bits.push_back(another->GetBit());
        }
        RecordingWriter::Shared refusedShared;
        // Lives on the stack and is never registered, so the logger must not delete it.
        RecordingWriter eleventh(refusedShared, CQVXLogWriter::kNarrowText);
        EXPECT_FALSE(logger.RegisterWriter(&eleventh));
        EXPECT_EQ(eleventh.GetOwner(), nullptr);
        EXPECT_FALSE(refusedShared.registered);

        // One Log call reaches every registered writer: one line for first and one for each of the
        // nine others.
        logger.Log(QVXLOG_INFO, "F", "O", "to all");
        EXPECT_EQ(first.records.size(), 1u);
        EXPECT_EQ(others.records.size(), 9u);
    }
    // The logger unregistered and deleted its writers.
    EXPECT_TRUE(first.unregistered);
    EXPECT_TRUE(first.deleted);
    EXPECT_EQ(bits, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512}));
}

TEST_F(RuntimeLogger, EntriesGoBackToThePoolUnlessAWriterKeepsThem)
{
    RecordingWriter::Shared keeperShared;
    auto logger = makeLogger(QVXLOG_TRACE, L"", false);
    logger->Log(QVXLOG_INFO, "F", "O", "one");
    logger->Log(QVXLOG_INFO, "F", "O", "two");
    ASSERT_EQ(shared.records.size(), 2u);
    // The first writer does not keep entries, so the entry returns to the pool and the second call
    // reuses it.
    EXPECT_EQ(shared.records[0].entry, shared.records[1].entry) << "the free entry is used again";

    // This writer returns true from AddEntry, so each entry it sees stays with it and the next
    // call takes a fresh one. The kept entry still holds its text afterwards.
    ASSERT_TRUE(logger->RegisterWriter(new RecordingWriter(keeperShared, CQVXLogWriter::kNarrowText, true)));
    logger->Log(QVXLOG_INFO, "F", "O", "kept");
    logger->Log(QVXLOG_INFO, "F", "O", "also kept");
    ASSERT_EQ(keeperShared.records.size(), 2u);
    CQVXLogEntry* kept = keeperShared.records[0].entry;
    EXPECT_NE(kept, keeperShared.records[1].entry) << "a kept entry is not reused";
    EXPECT_EQ(afterTime(kept->GetTextA().str()), " - Info      -  - F - O - kept\r\n");
}

TEST_F(RuntimeLogger, ThreadsLogWholeLinesOneAtATime)
{
    auto logger = makeLogger(QVXLOG_TRACE, L"", true);
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                logger->Log(QVXLOG_DEBUG, "F", nullptr, "thread %d line %d", t, i);
        });
    for (auto& thread : threads)
        thread.join();

    // 6 threads × 200 lines must give 1200 records, none lost.
    ASSERT_EQ(shared.records.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (auto const& line : narrowLines()) {
        int thread = -1;
        int number = -1;
        // Each line must parse whole into two numbers, so a line torn by another thread fails the
        // scan.
        ASSERT_EQ(std::sscanf(afterTime(line).c_str(), " - Debug     - F - thread %d line %d", &thread, &number), 2)
            << line;
        // next holds the number that each thread's next line must carry, so one thread's numbers
        // must run 0, 1, 2 and on, in record order.
        EXPECT_EQ(number, next[thread]++) << "each thread's lines in order";
    }
}

} // namespace
