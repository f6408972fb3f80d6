// The log manager as a role uses it: loggers made before and after it, the
// log file and its line format, levels and custom sinks.
#include <fcntl.h>
#include <future>
#include <optional>
#include <algorithm>
#include <cstdio>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "common/logging/ilogger.h"
#include "common/logging/log_sinks.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/util/application_paths.h"
#include "common/util/process_log.h"
#include "common/metrics/record.h"
#include "../../src/logging/spdlog_logger.h"
#include "logging_fixture.h"

using namespace common;

namespace {

// Builds a manager whose only sink is a rotating file at the given path. The name becomes the
// global logger's name and the second bracketed field of every line. "/opt/app" is what
// getApplicationName later returns.
std::unique_ptr<SpdlogLogManager> makeFileManager(std::filesystem::path const& file,
                                                  std::string const& name = "Attended")
{
    SinkFactories factories;
    factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::File>>(file));
    return SpdlogLogManager::create(name, "/opt/app", ApplicationType::Attended, factories);
}

// The text after the component name's bracket, the seventh "[...] ". Not a
// std::regex: it recurses once per character and overflows the stack on the
// long lines these tests write.
std::string messageOf(std::string const& line)
{
    // Each of the seven fields must start with "[" at the current position and end at its first
    // "]", followed by a space; if not, the result is empty. For "[ts] [1] [2] [3] [info] [App]
    // [Comp] hi", the loop steps past seven fields and returns "hi".
    std::size_t position = 0;
    for (int field = 0; field < 7; ++field) {
        if (line.compare(position, 1, "[") != 0)
            return {};
        const auto close = line.find(']', position);
        if (close == std::string::npos || line.compare(close, 2, "] ") != 0)
            return {};
        position = close + 2;
    }
    return line.substr(position);
}

// Returns the index of the first line that contains the needle, or npos if none does, so tests can
// compare where lines appear in the file.
std::size_t indexOf(std::vector<std::string> const& lines, std::string const& needle)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos)
            return i;
    return std::string::npos;
}

// Keeps every text the custom sink passes in, in arrival order, and ignores the level. Tests read
// the first, last or counted entries from it.
class CollectingHandler : public CustomLogSinkHandler {
public:
    void logSink(spdlog::level::level_enum, std::string_view const& text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

} // namespace

TEST_F(LoggingTest, FileLineFollowsThePatternWithTheCustomFlags)
{
    const auto file = dir / "HelmoraRemoteSupport.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    FmtLogger logger("SessionController");
    logger.info("joined {}", 42);

    const auto all = lines(file);
    ASSERT_FALSE(all.empty());
    // The pattern matches the whole line. Besides the timestamp, three numeric fields come first;
    // the checks below tie the first to the effective user id and the second to the process id.
    const std::regex pattern(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[(\d+)\] \[(\d+)\] \[(\d+)\] )"
                             R"(\[info\] \[Attended\] \[SessionController\] joined 42$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(all.back(), match, pattern)) << all.back();
    EXPECT_EQ(match[1].str(), std::to_string(::geteuid()));
    EXPECT_EQ(match[2].str(), std::to_string(::getpid()));
}

TEST_F(LoggingTest, LinesLoggedBeforeTheManagerFollowItsReport)
{
    // The logger is created before any manager is installed, so its lines wait in the early ring
    // until a manager with sinks takes them.
    auto early = ILogger::create("Early");
    early->info("first early line");
    FmtLogger second("Second");
    second.warning("second early line");
    // The ring accepts this debug line, but the file sink's default level is info, so it is
    // dropped when the ring is written out (checked below).
    early->debug("below the file level");

    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    early->info("after the manager");
    second.info("second after the manager");

    const auto all = lines(file);
    const auto report = indexOf(all, "Add 1 sinks to logger.");
    const auto first = indexOf(all, "first early line");
    const auto secondEarly = indexOf(all, "second early line");
    const auto after = indexOf(all, "after the manager");
    ASSERT_NE(report, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(secondEarly, std::string::npos);
    // The report that the manager has added its sinks is written before the ring is replayed, so
    // both early lines come after it.
    EXPECT_LT(report, first);
    EXPECT_LT(report, secondEarly);
    // Lines logged after installation come after every replayed early line, so the early text
    // keeps its place in the file's order.
    EXPECT_LT(std::max(first, secondEarly), after);
    // The very first logger's lines carry the placeholder's name.
    EXPECT_NE(all[first].find("[GlobalLogger] first early line"), std::string::npos) << all[first];
    EXPECT_NE(all[secondEarly].find("[Second] second early line"), std::string::npos);
    EXPECT_NE(all[after].find("[Early] after the manager"), std::string::npos);
    EXPECT_EQ(indexOf(all, "below the file level"), std::string::npos);
    // Each early line is written once.
    EXPECT_EQ(indexOf(std::vector<std::string>(all.begin() + first + 1, all.end()), "first early line"),
              std::string::npos);
}

TEST_F(LoggingTest, EarlyRingKeepsTheLastThousandLines)
{
    auto early = ILogger::create("Early");
    // 1500 lines go into a ring that holds 1000, so the first 500 (0 to 499) are pushed out and
    // 500 to 1499 are written when the manager arrives.
    for (int i = 0; i < 1500; ++i)
        early->info("early %d", i);
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));

    const auto all = lines(file);
    EXPECT_EQ(indexOf(all, "early 499"), std::string::npos);
    EXPECT_NE(indexOf(all, "early 500"), std::string::npos);
    EXPECT_NE(indexOf(all, "early 1499"), std::string::npos);
}

TEST_F(LoggingTest, LogFileRotatesWhenTheNextLineWouldPassTenMebibytes)
{
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    FmtLogger logger("Big");
    const auto sizeNow = [&] { return static_cast<std::size_t>(std::filesystem::file_size(file)); };
    // A line costs its message plus a prefix of fixed length on this thread.
    const auto before = sizeNow();
    logger.info("m");
    // Logging "m" grows the file by the prefix, the one message byte and the line feed, so
    // subtracting 1 leaves the prefix with the line feed counted in it.
    const std::size_t prefix = sizeNow() - before - 1;

    // 10485760 bytes is 10 MiB, the size at which this file sink rotates.
    constexpr std::size_t limit = 10485760;
    // The message is sized so that the file lands exactly on the limit. For example, with 400
    // bytes already written and a prefix of 90, the message is 10485760 - 400 - 90 bytes long.
    logger.info("{}", std::string(limit - sizeNow() - prefix, 'a'));
    // Reaching the limit exactly does not rotate the file; only a line that would go past it does.
    ASSERT_EQ(sizeNow(), limit);
    EXPECT_FALSE(std::filesystem::exists(dir / "app.1.log"));

    logger.info("one more");
    // The next line would pass the limit, so the full file becomes app.1.log unchanged and the
    // live file starts with that line.
    EXPECT_EQ(std::filesystem::file_size(dir / "app.1.log"), limit);
    EXPECT_EQ(messageOf(lines(file).front()), "one more");
}

TEST_F(LoggingTest, PrintfFrontEndCutsFmtFrontEndDoesNot)
{
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    auto printfLogger = ILogger::create("Printf");
    FmtLogger fmtLogger("Fmt");
    const std::string big(20000, 'a');
    // The printf-style path cuts the 20000-byte message to 16383 bytes, while the fmt path below
    // writes all of it.
    printfLogger->info("%s", big.c_str());
    fmtLogger.info("{}", big);

    const auto all = lines(file);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(messageOf(all[all.size() - 2]), std::string(16383, 'a'));
    EXPECT_EQ(messageOf(all.back()), big);
}

TEST_F(LoggingTest, SecretsAreMaskedBeforeTheCut)
{
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    auto logger = ILogger::create("Printf");
    // The secret straddles the cut at 16383 bytes.
    const std::string padding(16370, 'p');
    // The JSON object starts at byte 16370, 13 bytes before the printf cut, so it is only whole
    // while the text is masked before being cut.
    logger->info("%s{\"sensitive\":\"0123456789abcdef\"}", padding.c_str());
    FmtLogger("Fmt").info("pin {}", R"({"sensitive":"4711"})");

    const auto content = fixtures::readFile(file);
    EXPECT_EQ(content.find("0123456"), std::string::npos);
    EXPECT_EQ(content.find("4711"), std::string::npos);
    // The fmt argument's JSON is replaced by masked text that begins with "$$$" directly after
    // "pin ", and the secret value is not written at all.
    EXPECT_NE(content.find("pin $$$"), std::string::npos);
}

TEST_F(LoggingTest, LevelsAndTheirNames)
{
    const auto file = dir / "app.log";
    auto manager = makeFileManager(file);
    // The level is lowered before installation, so the trace and debug lines below reach the file.
    manager->setLevel(SinkType::File, LogLevel::trace);
    ILogManager::setSingletonInstance(std::move(manager));
    auto logger = ILogger::create("Levels");
    logger->trace("t");
    logger->debug("d");
    logger->info("i");
    logger->warning("w");
    logger->error("e");
    logger->fatal("f");
    // 7 is outside the named levels, and such a value is written as a warning line.
    logger->log(static_cast<LogLevel>(7), "seven");

    const auto all = lines(file);
    const std::pair<const char*, const char*> expected[] = {
        {"[trace] [Attended] [Levels] t", "t"},     {"[debug] [Attended] [Levels] d", "d"},
        {"[info] [Attended] [Levels] i", "i"},      {"[warning] [Attended] [Levels] w", "w"},
        {"[error] [Attended] [Levels] e", "e"},     {"[critical] [Attended] [Levels] f", "f"},
        {"[warning] [Attended] [Levels] seven", "seven"},
    };
    for (auto const& [needle, name] : expected) {
        EXPECT_NE(indexOf(all, needle), std::string::npos) << name;
    }
    // The fatal level is named "critical" in both the file line and logLevelName, and an unknown
    // value such as 9 is named "warning".
    EXPECT_EQ(logLevelName(LogLevel::fatal), "critical");
    EXPECT_EQ(logLevelName(static_cast<LogLevel>(9)), "warning");
}

TEST_F(LoggingTest, FileLevelDefaultsToInfo)
{
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    FmtLogger logger("Levels");
    logger.debug("hidden");
    logger.info("shown");
    const auto content = fixtures::readFile(file);
    EXPECT_EQ(content.find("hidden"), std::string::npos);
    EXPECT_NE(content.find("shown"), std::string::npos);
}

namespace {
// Counts how often it is formatted.
struct Counted {
    // Points at the test's counter, which the formatter below raises each time the value is turned
    // into text.
    int* formatted;
};
} // namespace

template <>
struct fmt::formatter<Counted> {
    // Consumes no format spec, so only "{}" with no options suits this type.
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(Counted const& counted, fmt::format_context& ctx) const
    {
        // Each formatting adds one to the counter, so a count of 0 proves a line was rejected
        // before its arguments were formatted.
        ++*counted.formatted;
        return fmt::format_to(ctx.out(), "counted");
    }
};

TEST_F(LoggingTest, ALineNoSinkWritesIsNeverFormatted)
{
    struct Case {
        std::optional<LogLevel> fileLevel; // none: no manager yet, lines wait in the ring
        LogLevel line;
        bool written;
    };
    // Without a manager any level is kept for the ring, so even trace gets formatted. A file level
    // of info rejects trace and debug, and off rejects even fatal.
    const Case cases[] = {
        {std::nullopt, LogLevel::trace, true}, {LogLevel::info, LogLevel::trace, false},
        {LogLevel::info, LogLevel::debug, false}, {LogLevel::info, LogLevel::info, true},
        {LogLevel::trace, LogLevel::trace, true}, {LogLevel::off, LogLevel::fatal, false},
    };
    int run = 0;
    for (auto const& [fileLevel, line, written] : cases) {
        // The fixture's reset runs before each case so that the managers of earlier cases do not
        // carry over into this one.
        reset();
        // Each case writes to its own file, so looking for "counted" only sees this case's line.
        const auto file = dir / ("levels" + std::to_string(++run) + ".log");
        if (fileLevel) {
            ILogManager::setSingletonInstance(makeFileManager(file));
            ILogManager::getSingletonInstance()->setLevel(SinkType::File, *fileLevel);
        }
        FmtLogger logger("Levels");
        int formatted = 0;
        switch (line) {
        case LogLevel::trace:
            logger.trace("{}", Counted{&formatted});
            break;
        case LogLevel::debug:
            logger.debug("{}", Counted{&formatted});
            break;
        case LogLevel::info:
            logger.info("{}", Counted{&formatted});
            break;
        // Fatal is the only level left in the table, so the default branch handles it.
        default:
            logger.fatal("{}", Counted{&formatted});
            break;
        }
        const auto what = "line " + std::string(logLevelName(line)) + ", file " +
                          (fileLevel ? std::string(logLevelName(*fileLevel)) : "none");
        // isEnabled must agree with what actually happened: a line is formatted exactly once when
        // a sink will take it, and never otherwise.
        EXPECT_EQ(logger.isEnabled(line), written) << what;
        EXPECT_EQ(formatted, written ? 1 : 0) << what;
        if (fileLevel) {
            EXPECT_EQ(fixtures::readFile(file).find("counted") != std::string::npos, written) << what;
        }
    }
}

TEST_F(LoggingTest, MetricRecordShowsInItsReadableForm)
{
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    FmtLogger logger("Metrics");
    // A metrics::Record passed straight to the logger is written as "tag=..." followed by each
    // field as name="value", with the number 3 shown as "3".
    logger.get()->log(LogLevel::info, metrics::Record("health-ui-connected").add("count", 3));
    // Text that starts with a brace but does not parse stays as it is, and the valid JSON on the
    // next line also comes out unchanged.
    logger.info("{}", R"({not json)");
    logger.info("{}", R"({"a":1})");

    const auto all = lines(file);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(messageOf(all[all.size() - 3]), R"(tag=health-ui-connected, count="3")");
    // Not a record: written unchanged, and no error line follows.
    EXPECT_EQ(messageOf(all[all.size() - 2]), "{not json");
    EXPECT_EQ(messageOf(all.back()), R"({"a":1})");
}

TEST_F(LoggingTest, CooldownHoldsPerLoggerObjectAndPerText)
{
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    auto one = ILogger::create("Cooldown");
    // Both loggers share the name "Cooldown", so the table is kept per logger object, not per
    // name.
    auto other = ILogger::create("Cooldown");
    const std::chrono::milliseconds cooldown(5000);
    one->warningWithCooldown(cooldown, "disk %s", "full");
    one->warningWithCooldown(cooldown, "disk %s", "full");
    // The repeat from the same logger is held back by the 5000 ms cooldown, but the other logger's
    // first use of the text is written, which makes two lines.
    other->warningWithCooldown(cooldown, "disk %s", "full");
    one->errorWithCooldown(cooldown, "another text");
    one->logWithCooldown(std::chrono::milliseconds(0), LogLevel::info, "no cooldown");
    // With a zero cooldown nothing is held back; the pause gives the second call a later time than
    // the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    one->logWithCooldown(std::chrono::milliseconds(0), LogLevel::info, "no cooldown");

    const auto content = fixtures::readFile(file);
    auto count = [&](std::string const& needle) {
        std::size_t n = 0;
        for (auto pos = content.find(needle); pos != std::string::npos; pos = content.find(needle, pos + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("disk full"), 2u);
    EXPECT_EQ(count("another text"), 1u);
    EXPECT_EQ(count("no cooldown"), 2u);
}

TEST_F(LoggingTest, CooldownTableIsBoundedAndForgetsTheEarliestEndingText)
{
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    auto logger = ILogger::create("Cooldown");
    // Each later text gets a longer cooldown, so text 0 ends first.
    const auto cooldownOf = [](std::size_t i) { return std::chrono::hours(1) + std::chrono::milliseconds(i); };
    const std::size_t capacity = SpdlogLogger::kCooldownCapacity;
    for (std::size_t i = 0; i < capacity; ++i)
        logger->logWithCooldown(cooldownOf(i), LogLevel::info, "text " + std::to_string(i));
    // One more text: the table is full, text 0 is forgotten.
    logger->logWithCooldown(cooldownOf(capacity), LogLevel::info, "text " + std::to_string(capacity));
    // Text 0 was forgotten, so it is written a second time. Because the table is full again, the
    // next-earliest text (text 1) is the one removed.
    logger->logWithCooldown(cooldownOf(0), LogLevel::info, "text 0");
    // Still cooling, so it is not written again; the same holds for text capacity-1 on the next
    // line. This shows that eviction removed only the earliest-ending texts.
    logger->logWithCooldown(cooldownOf(capacity), LogLevel::info, "text " + std::to_string(capacity));
    logger->logWithCooldown(cooldownOf(capacity - 1), LogLevel::info, "text " + std::to_string(capacity - 1));

    const auto all = lines(file);
    auto count = [&](std::string const& message) {
        return std::count_if(all.begin(), all.end(), [&](auto const& line) { return messageOf(line) == message; });
    };
    // Over all the evictions in this test, the notice appears only once.
    EXPECT_EQ(count("Cooldown table full, forgetting the oldest texts"), 1);
    EXPECT_EQ(count("text 0"), 2);
    EXPECT_EQ(count("text " + std::to_string(capacity)), 1);
    EXPECT_EQ(count("text " + std::to_string(capacity - 1)), 1);
}

TEST_F(LoggingTest, LoggersOfOneNameShareAndOutliveEachOther)
{
    const auto file = dir / "app.log";
    ILogManager::setSingletonInstance(makeFileManager(file));
    auto first = std::make_unique<FmtLogger>("Shared");
    FmtLogger second("Shared");
    first->info("from first");
    // Destroying the first logger must not end the shared one; the second logger keeps writing
    // under the same name.
    first.reset();
    second.info("second still logs");
    // A logger with an empty name takes the manager's name "Attended" as its component, the same
    // as the process's global logger.
    FmtLogger unnamed("");
    unnamed.info("no name");
    ILogger::createGlobalLogger()->info("the process logger itself");

    const auto all = lines(file);
    EXPECT_NE(indexOf(all, "[Shared] from first"), std::string::npos);
    EXPECT_NE(indexOf(all, "[Shared] second still logs"), std::string::npos);
    EXPECT_NE(indexOf(all, "[Attended] [Attended] no name"), std::string::npos);
    EXPECT_NE(indexOf(all, "[Attended] [Attended] the process logger itself"), std::string::npos);
}

TEST_F(LoggingTest, NullManagerAnswersUntilOneIsInstalled)
{
    // Before any manager is installed, the getter returns an object that is not null and answers
    // with fixed defaults.
    auto* manager = ILogManager::getSingletonInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getGlobalLoggerName(), "GlobalLogger");
    EXPECT_EQ(manager->getSessionId(), "");
    // The null manager ignores the session id, so the getter still returns empty.
    manager->setSessionId("ignored");
    EXPECT_EQ(manager->getSessionId(), "");

    EXPECT_EQ(manager->getApplicationName(), "");

    ILogManager::setSingletonInstance(makeFileManager(dir / "a.log", "UI"));
    EXPECT_EQ(ILogManager::getSingletonInstance()->getGlobalLoggerName(), "UI");
    EXPECT_EQ(ILogManager::getSingletonInstance()->getApplicationName(), "/opt/app");
    // Installing nullptr brings back the default object, not a null pointer, and its name returns
    // to "GlobalLogger".
    ILogManager::setSingletonInstance(nullptr);
    EXPECT_EQ(ILogManager::getSingletonInstance()->getGlobalLoggerName(), "GlobalLogger");
}

TEST_F(LoggingTest, AFailingSinkIsReportedToTheOthers)
{
    // A folder where the log file should be: the file sink cannot open it.
    const auto blocked = dir / "blocked.log";
    // Creating a directory at this path makes the file sink fail to open, while the JSON sink
    // still gets created.
    std::filesystem::create_directories(blocked);
    SinkFactories factories;
    factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::File>>(blocked));
    factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::CustomJson>>());
    auto manager = SpdlogLogManager::create("LoggerProcess", "/opt/app", ApplicationType::LoggerProcess, factories);
    // A failed sink is left out, so looking it up gives null and the report counts only one sink.
    EXPECT_EQ(manager->sink(SinkType::File), nullptr);
    ILogManager::setSingletonInstance(std::move(manager));

    CollectingHandler handler;
    ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(&handler);
    ASSERT_FALSE(handler.lines.empty());
    // The error was logged before a handler existed, so it is buffered and reaches the handler as
    // its first line, together with the report.
    EXPECT_NE(handler.lines.front().find("Could not create sink (type 0): "), std::string::npos);
    EXPECT_NE(handler.lines.front().find("Add 1 sinks to logger."), std::string::npos);
}

TEST_F(LoggingTest, CustomJsonSinkBuffersUntilItsHandlerExists)
{
    SinkFactories factories;
    factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::CustomJson>>());
    ILogManager::setSingletonInstance(
        SpdlogLogManager::create("LoggerProcess", "/opt/app", ApplicationType::LoggerProcess, factories));
    FmtLogger logger("Collector");
    for (int i = 0; i < 3; ++i)
        logger.info("before {}", i);

    CollectingHandler handler;
    auto* manager = ILogManager::getSingletonInstance();
    manager->setCustomJsonLogSinkHandler(&handler);
    logger.info("while attached");
    // Detaching the handler makes the sink buffer again, so "after detaching" goes to the next
    // handler rather than being lost.
    manager->setCustomJsonLogSinkHandler(nullptr);
    logger.info("after detaching");

    // Attaching the handler replays the report and the three buffered lines first, then the live
    // line, in that order.
    ASSERT_EQ(handler.lines.size(), 5u); // report line, 3 early lines, one live line
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(handler.lines[1 + i].find("\"message\":\"before " + std::to_string(i) + "\""), std::string::npos);
    }
    EXPECT_NE(handler.lines[4].find("while attached"), std::string::npos);
    // Each line given to the handler ends with a line feed.
    EXPECT_EQ(handler.lines.back().back(), '\n');

    CollectingHandler later;
    manager->setCustomJsonLogSinkHandler(&later);
    ASSERT_EQ(later.lines.size(), 1u);
    EXPECT_NE(later.lines[0].find("after detaching"), std::string::npos);

    // Handler and level changes on sinks that do not exist do nothing.
    const auto seenBefore = handler.lines.size();
    // Only a JSON sink exists, so these handler and level calls change nothing, and the line below
    // still reaches only the JSON handler.
    manager->setCustomStandardLogSinkHandler(&handler);
    manager->setLevel(SinkType::CustomStandard, LogLevel::off);
    manager->setLevel(SinkType::File, LogLevel::off);
    logger.info("still to the JSON handler");
    EXPECT_EQ(handler.lines.size(), seenBefore);
    ASSERT_EQ(later.lines.size(), 2u);
    EXPECT_NE(later.lines[1].find("still to the JSON handler"), std::string::npos);
}

// Writing out an early text that starts like JSON but is none logs a parse
// error from inside the write-out; that must neither hang nor lose a line.
TEST_F(LoggingTest, EarlyUnparsableBraceTextIsWrittenOutAfterItsErrorLine)
{
    // Logged before any manager exists, so this brace text waits in the early ring until the JSON
    // sink writes it out.
    FmtLogger("First").info("{}", "{broken");
    std::promise<std::unique_ptr<SpdlogLogManager>> made;
    auto manager = made.get_future();
    // The manager is built on a detached thread so that a hang inside the write-out can be caught
    // by the timeout below instead of stopping the test run.
    std::thread([made = std::move(made)]() mutable {
        SinkFactories factories;
        factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::CustomJson>>());
        made.set_value(SpdlogLogManager::create("LoggerProcess", "/opt/app", ApplicationType::LoggerProcess, factories));
    }).detach();
    if (manager.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "Making the log manager hangs while it writes out the early lines\n");
        // Exits at once without unwinding, because the hung thread is detached and cannot be
        // joined.
        std::_Exit(1);
    }
    ILogManager::setSingletonInstance(manager.get());
    CollectingHandler handler;
    ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(&handler);

    const auto error = indexOf(handler.lines, R"("message":"Unable to convert json: {broken, error: )");
    const auto raw = indexOf(handler.lines, R"("message":"{broken")");
    ASSERT_NE(error, std::string::npos);
    ASSERT_NE(raw, std::string::npos);
    // The parse error for the text is logged while the text is being written out, and it lands
    // before the raw line. It is tagged with the "json_deserialize" facility.
    EXPECT_LT(error, raw);
    EXPECT_NE(handler.lines[error].find(R"("facility":"json_deserialize")"), std::string::npos);
}

TEST_F(LoggingTest, CustomSinkBufferIsBoundedAndSaysSo)
{
    SinkFactories factories;
    factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::CustomJson>>());
    ILogManager::setSingletonInstance(
        SpdlogLogManager::create("LoggerProcess", "/opt/app", ApplicationType::LoggerProcess, factories));
    FmtLogger logger("Flood");
    const std::size_t total = EarlyLineBuffer::kCapacity + 25;
    for (std::size_t i = 0; i < total; ++i)
        logger.info("line {}", i);

    CollectingHandler handler;
    ILogManager::getSingletonInstance()->setCustomJsonLogSinkHandler(&handler);
    // The buffer's kCapacity lines plus one notice in front of them that gives the count of
    // dropped lines.
    ASSERT_EQ(handler.lines.size(), EarlyLineBuffer::kCapacity + 1);
    // The report line and the 25 oldest lines went; the notice comes first.
    EXPECT_NE(handler.lines.front().find(droppedLinesNotice(26)), std::string::npos) << handler.lines.front();
    EXPECT_NE(handler.lines[1].find("\"line 25\""), std::string::npos) << handler.lines[1];
    EXPECT_NE(handler.lines.back().find("\"line " + std::to_string(total - 1) + "\""), std::string::npos);
}

TEST_F(LoggingTest, DefaultFileLogSinkPathIsInTheUserWritePath)
{
    // The file name comes from the program's last path component plus the suffix, and the file
    // sits in a folder named "appdata".
    const auto path = defaultFileLogSinkPath("/somewhere/HelmoraRemoteSupport", ".log");
    EXPECT_EQ(path.filename(), "HelmoraRemoteSupport.log");
    EXPECT_EQ(path.parent_path().filename(), "appdata");

    const auto factories = defaultSpdlogSinkFactories(dir / "x.log");
    ASSERT_EQ(factories.size(), 2u);
    // The default factories give a local socket sink first and a file sink second.
    EXPECT_EQ(factories[0]->getSinkType(), SinkType::LocalSocket);
    EXPECT_EQ(factories[1]->getSinkType(), SinkType::File);
}

// A role's start-up: its log file beside the other roles' and the manager
// every logger of the process writes through.
TEST_F(LoggingTest, AProcessLogIsInstalledWithItsFileInTheUserWritePath)
{
    // The process id in the program name keeps runs on the same machine from sharing a log file in
    // the user's write path.
    const std::string program = "/somewhere/ProcessLogProbe" + std::to_string(::getpid());
    const auto [manager, file] = installProcessLog("Probe", program, ApplicationType::Attended);
    EXPECT_EQ(file, defaultFileLogSinkPath(program, ".log"));
    EXPECT_EQ(ILogManager::getSingletonInstance(), &manager);

    FmtLogger("Start").info("probe line");
    // The file sink is flushed so the probe line is on disk before the file is read.
    manager.sink(SinkType::File)->flush();
    const auto written = fixtures::readFile(file);
    // Cleanup runs before the check, so the file is removed even when the check fails.
    reset();
    std::filesystem::remove(file);
    EXPECT_NE(written.find("probe line"), std::string::npos) << written;
}

// The diagnostics tool's only sink: standard error in the library's default
// layout, every level.
TEST_F(LoggingTest, StderrSinkWritesEveryLevelInTheDefaultLayout)
{
    const auto captured = dir / "stderr.txt";
    // Buffered standard error output is flushed before the descriptor is swapped, so earlier
    // output does not land in the captured file.
    std::fflush(stderr);
    // The original standard error is kept so that it can be restored after the capture.
    const int saved = ::dup(STDERR_FILENO);
    const int target = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(target, 0);
    ::dup2(target, STDERR_FILENO);
    ::close(target);
    {
        SinkFactories factories;
        factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::Stderr>>());
        // The name "main" does not appear in this layout; the line shows the timestamp, the
        // component, the level and the message, in a different order from the file sink.
        ILogManager::setSingletonInstance(
            SpdlogLogManager::create("main", "NetworkChecker", ApplicationType::None, factories));
        // Trace is the lowest level, and it reaches this sink without any level being set.
        FmtLogger("Probe").trace("trace line {}", 1);
    }
    // The capture is flushed before the descriptor is restored, so the logged line is in the file
    // when it is read.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    const auto all = lines(captured);
    const std::regex layout(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[Probe\] \[trace\] trace line 1$)");
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](auto const& line) { return std::regex_match(line, layout); }))
        << fixtures::readFile(captured);
}

TEST(ErrorCodeFormat, SystemErrorAfterAFailedOpen)
{
    ASSERT_EQ(::open("/nonexistent/helmora", O_RDONLY), -1);
    const int error = errno;
    // Reads errno right after the failed open and formats it as "(system:<code>) <message>".
    const auto text = fmt::format("{}", fmt_system_error{});
    EXPECT_EQ(text, "(system:" + std::to_string(error) + ") " + std::system_category().message(error));
    // A std::error_code from errc is formatted with its category name, "generic", while the boost
    // code with the system category is formatted as "system".
    EXPECT_EQ(fmt::format("{}", fmt_ec{std::make_error_code(std::errc::timed_out)}),
              "(generic:" + std::to_string(ETIMEDOUT) + ") " + std::generic_category().message(ETIMEDOUT));
    const boost::system::error_code boostCode(ECONNREFUSED, boost::system::system_category());
    EXPECT_EQ(fmt::format("{}", fmt_ec{boostCode}),
              "(system:" + std::to_string(ECONNREFUSED) + ") " + boostCode.message());
}
