// The crash collector over crash databases in a temporary folder and the
// parameters in a map layer: which processes count for a session type, what
// counts as a report, the counts as differences, the stored count text and
// its reading, and the record sent when a session closes.
#include "service/crash/crash_collector.h"

#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "service-runtime/settings/build_settings.h"

namespace corvale::service {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Counts = std::map<std::string, std::int64_t>;

// Each collector gets the shared params and the temporary folder as the root of the crash
// databases.
class CrashCollectorTest : public ::testing::Test {
protected:
    std::unique_ptr<CrashCollector> make(std::string const& sessionType = "Attended")
    {
        // Written before construction, because the collector made next takes its process list from
        // the session type in params.
        params.setValue("SessionType", sessionType, false);
        return std::make_unique<CrashCollector>(params, databases.path());
    }

    // `reports` finished reports more in the database of `process`.
    void crash(std::string const& process, int reports = 1)
    {
        // Each process has its own database folder named after it, and finished reports lie in
        // that folder's completed subfolder.
        const auto folder = databases / (process + "CrashReportDB") / "completed";
        fs::create_directories(folder);
        // next carries over between calls, so new report files never replace earlier ones:
        // crash("Service", 2) then crash("Service", 3) writes report-0 through report-4.
        for (int i = 0; i < reports; ++i)
            fixtures::writeFile(folder / ("report-" + std::to_string(next++) + ".dmp"), "x");
    }

    static Counts counts(CrashCollector const& collector)
    {
        Counts result;
        // Each process appears once in the collector's list, so there is one map entry per
        // process.
        for (auto const& report : collector.processCrashReports())
            result[report.processName] = report.count;
        return result;
    }

    // The last "health-session-quit-crash-count" record as logged.
    std::string lastRecord() const
    {
        std::string found;
        // Overwritten on every match, so the last record wins; the result is empty if no record
        // was logged.
        for (auto const& line : log.lines())
            if (line.facility == "CrashCollector" && line.message.find("health-session-quit-crash-count") != std::string::npos)
                found = line.message;
        return found;
    }

    fixtures::LogCapture log;
    fixtures::TempDir databases;
    // Shared by all collectors a test makes, so a count one collector saves is what the next one
    // loads.
    MapLayer params{common::IParams::AccessLevel::ReadWrite};
    int next = 0;
};

TEST_F(CrashCollectorTest, TheSessionTypeNamesTheProcessesThatCount)
{
    struct Case {
        const char* type;
        Names names;
        bool warned;
    };
    // Attended adds Service to the three common processes, and Unattended adds three of its own.
    // Any other type gets only the common three plus a warning, including an empty type and a
    // lower-case "attended".
    const Case cases[] = {
        {"Attended", {"LoggerProcess", "UiApplication", "RemoteControl", "Service"}, false},
        {"Unattended",
         {"LoggerProcess", "UiApplication", "RemoteControl", "Unattended", "CustomerAttendedApp", "UnattendedUi"},
         false},
        {"LeaveBehind", {"LoggerProcess", "UiApplication", "RemoteControl"}, true},
        {"", {"LoggerProcess", "UiApplication", "RemoteControl"}, true},
        {"attended", {"LoggerProcess", "UiApplication", "RemoteControl"}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        log.clear();
        const auto collector = make(c.type);
        Names names;
        for (auto const& report : collector->processCrashReports()) {
            names.push_back(report.processName);
            // Every process gets its folder, its params key and a count of 0 before anything is
            // counted.
            EXPECT_EQ(report.reportFolder, databases / (report.processName + "CrashReportDB") / "completed");
            EXPECT_EQ(report.countKey, report.processName + "CrashCount");
            EXPECT_EQ(report.count, 0);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(log.has("CrashCollector", "warning",
                          "Not intended usage of crash collector. It should not be initialized in other types of "
                          "processes."),
                  c.warned);
    }
}

TEST_F(CrashCollectorTest, OnlyTheServicesOwnRegularFilesOfTheFinishedReportsCount)
{
    crash("Service", 2);
    // A folder, a link (to a report or to nothing) and the other folders of
    // the database do not count.
    const auto completed = databases / "ServiceCrashReportDB" / "completed";
    fs::create_directory(completed / "folder.dmp");
    fs::create_symlink(completed / "report-0.dmp", completed / "linked.dmp");
    fs::create_symlink(completed / "gone.dmp", completed / "dangling.dmp");
    fs::create_directories(databases / "ServiceCrashReportDB" / "new");
    fixtures::writeFile(databases / "ServiceCrashReportDB" / "new" / "pending.dmp", "x");
    fixtures::writeFile(databases / "ServiceCrashReportDB" / "settings.dat", "x");
    // An empty folder and one that is a file.
    fs::create_directories(databases / "RemoteControlCrashReportDB" / "completed");
    fs::create_directories(databases / "UiApplicationCrashReportDB");
    fixtures::writeFile(databases / "UiApplicationCrashReportDB" / "completed", "x");
    // What another user can plant in the folder open to all: a database that
    // is a link to reports elsewhere, and (as root) reports of another user.
    fixtures::writeTree(databases / "elsewhere", {{"completed/a.dmp", "x"}, {"completed/b.dmp", "x"}});
    fs::create_symlink(databases / "elsewhere", databases / "LoggerProcessCrashReportDB");
    // Changing a file's owner needs root, so the ownership cases run only then. Otherwise only the
    // link and file-type cases are checked.
    if (::geteuid() == 0) {
        fixtures::writeFile(completed / "planted.dmp", "x");
        // Gives the file an owner other than root, so it must not count toward the Service total.
        ASSERT_EQ(::chown((completed / "planted.dmp").c_str(), 65534, 65534), 0);
        fixtures::writeTree(databases / "RemoteControlCrashReportDB" / "completed", {{"planted.dmp", "x"}});
        ASSERT_EQ(::chown((databases / "RemoteControlCrashReportDB").c_str(), 65534, 65534), 0);
    }

    auto collector = make();
    collector->countCrashCount();
    // Only report-0 and report-1 count for Service. The link to report-0 adds nothing, and the two
    // reports reached through the linked LoggerProcess database count as none.
    EXPECT_EQ(counts(*collector),
              (Counts{{"LoggerProcess", 0}, {"UiApplication", 0}, {"RemoteControl", 0}, {"Service", 2}}));
}

TEST_F(CrashCollectorTest, CountingTurnsEachCountIntoADifference)
{
    crash("RemoteControl", 2);
    auto collector = make();
    collector->countCrashCount();
    EXPECT_EQ(counts(*collector)["RemoteControl"], 2);
    collector->countCrashCount(); // nothing new: back to the value before
    EXPECT_EQ(counts(*collector)["RemoteControl"], 0);
    crash("RemoteControl", 3);
    collector->countCrashCount();
    // Each count is the number of files minus the count held before: 2 − 0 = 2, then 2 − 2 = 0,
    // then 5 − 0 = 5.
    EXPECT_EQ(counts(*collector)["RemoteControl"], 5);
}

TEST_F(CrashCollectorTest, SavingStoresTheCountsAsText)
{
    crash("LoggerProcess");
    crash("Service", 12);
    make()->saveCrashCount();
    // Saving counts the files without any baseline. It writes each listed process as name, colon,
    // count and a dash, in list order, ending with a trailing dash.
    EXPECT_EQ(params.getValue("CrashCount", "<none>"), "LoggerProcess:1-UiApplication:0-RemoteControl:0-Service:12-");
}

TEST_F(CrashCollectorTest, ASessionAfterALoadedBaselineReportsOnlyTheNewCrashes)
{
    crash("UiApplication", 4);
    crash("UnattendedUi", 1);
    // Saves the baseline: UiApplication 4, UnattendedUi 1, and 0 for the others.
    make("Unattended")->saveCrashCount();

    // The next hosted session finds the baseline.
    crash("UiApplication", 2);
    crash("CustomerAttendedApp", 1);
    auto collector = make("Unattended");
    // Loading puts the saved counts into the reports, so UiApplication reads 4 before sending.
    collector->loadCrashCount();
    EXPECT_EQ(counts(*collector)["UiApplication"], 4);
    // Sending counts again against the loaded values: UiApplication 6 − 4 = 2, CustomerAttendedApp
    // 1 − 0 = 1, UnattendedUi 1 − 1 = 0. It does not write CrashCount back.
    collector->sendCrashCount();
    EXPECT_EQ(counts(*collector),
              (Counts{{"LoggerProcess", 0},
                      {"UiApplication", 2},
                      {"RemoteControl", 0},
                      {"Unattended", 0},
                      {"CustomerAttendedApp", 1},
                      {"UnattendedUi", 0}}));
    EXPECT_TRUE(log.has("CrashCollector", "debug", "Send crash count"));
    const auto record = lastRecord();
    for (const char* value : {"UiApplicationCrashCount=\"2\"", "CustomerAttendedAppCrashCount=\"1\"",
                              "UnattendedUiCrashCount=\"0\"", "LoggerProcessCrashCount=\"0\""})
        EXPECT_NE(record.find(value), std::string::npos) << value << " in " << record;
    // The record also carries the program version as programVersion reports it.
    EXPECT_NE(record.find("version=\"" + std::string(common::util::programVersion()) + "\""), std::string::npos)
        << record;
    // The baseline stays as it was saved first.
    EXPECT_EQ(params.getValue("CrashCount", "<none>"),
              "LoggerProcess:0-UiApplication:4-RemoteControl:0-Unattended:0-CustomerAttendedApp:0-UnattendedUi:1-");
}

TEST_F(CrashCollectorTest, ABaselineAboveTheReportsThereAreCountsAsNone)
{
    // A stale or planted baseline: more reports than the folders hold now
    // for two processes, as many for one, fewer for another.
    params.setValue("CrashCount", "LoggerProcess:7-UiApplication:1-RemoteControl:5-Service:4-", false);
    crash("LoggerProcess", 2);
    crash("UiApplication", 3);
    crash("Service", 4);
    auto collector = make();
    collector->loadCrashCount();
    collector->sendCrashCount();
    // Where the baseline is above the file count, the difference would be negative, so the file
    // count itself is reported: LoggerProcess gives 2 against 7, RemoteControl gives 0 against 5.
    // Otherwise it is a plain difference: UiApplication 3 − 1 = 2, Service 4 − 4 = 0.
    EXPECT_EQ(counts(*collector),
              (Counts{{"LoggerProcess", 2}, {"UiApplication", 2}, {"RemoteControl", 0}, {"Service", 0}}));
    const auto record = lastRecord();
    for (const char* value : {"LoggerProcessCrashCount=\"2\"", "UiApplicationCrashCount=\"2\"",
                              "RemoteControlCrashCount=\"0\"", "ServiceCrashCount=\"0\""})
        EXPECT_NE(record.find(value), std::string::npos) << value << " in " << record;
    // No value in the record starts with a minus sign.
    EXPECT_EQ(record.find("=\"-"), std::string::npos) << record;
}

TEST_F(CrashCollectorTest, TheRecordOfAnUnknownSessionTypeHoldsTheCommonProcessesOnly)
{
    crash("Service", 2);
    crash("RemoteControl", 1);
    // Service is not among the common processes, so its two reports do not appear, while
    // RemoteControl's one report does.
    make("LeaveBehind")->sendCrashCount();
    const auto record = lastRecord();
    EXPECT_NE(record.find("RemoteControlCrashCount=\"1\""), std::string::npos) << record;
    EXPECT_NE(record.find("LoggerProcessCrashCount"), std::string::npos) << record;
    EXPECT_NE(record.find("UiApplicationCrashCount"), std::string::npos) << record;
    EXPECT_EQ(record.find("ServiceCrashCount"), std::string::npos) << record;
    EXPECT_NE(record.find("version="), std::string::npos) << record;
}

TEST_F(CrashCollectorTest, ReadingTheStoredTextStopsOrSkipsWhereItCannotRead)
{
    const std::string startError = "Could not load crash count, incorrect params entry format. Invalid start index.";
    const std::string endError = "Could not load crash count, incorrect params entry format. Invalid end index.";
    struct Case {
        const char* name;
        const char* type;
        const char* text;
        Counts loaded; // every other count stays 0
        std::vector<std::string> errors;
    };
    // Names are looked up in the order of the session type's list. The count text starts one
    // character after a found name and ends at the next dash, so any single separator works and
    // "+3" reads as 3. A missing name stops the reading but keeps earlier counts; an unreadable
    // count skips only that process.
    const Case cases[] = {
        {"well formed", "Attended", "LoggerProcess:1-UiApplication:2-RemoteControl:3-Service:4-",
         {{"LoggerProcess", 1}, {"UiApplication", 2}, {"RemoteControl", 3}, {"Service", 4}}, {}},
        {"any separator", "Attended", "LoggerProcess=1-UiApplication 2-RemoteControl:+3-Service:4-",
         {{"LoggerProcess", 1}, {"UiApplication", 2}, {"RemoteControl", 3}, {"Service", 4}}, {}},
        {"the first name missing stops at once", "Attended", "UiApplication:2-RemoteControl:3-Service:4-", {},
         {startError}},
        {"a later name missing keeps the earlier", "Attended", "LoggerProcess:1-UiApplication:2-Service:4-",
         {{"LoggerProcess", 1}, {"UiApplication", 2}}, {startError}},
        {"no end", "Attended", "LoggerProcess:1", {}, {endError}},
        {"a count that is no number is skipped", "Attended", "LoggerProcess:x-UiApplication:2-RemoteControl:3-Service:4-",
         {{"UiApplication", 2}, {"RemoteControl", 3}, {"Service", 4}},
         {"Could not deserialize crash count. x"}},
        {"a negative count cannot be read back", "Attended", "LoggerProcess:-3-UiApplication:2-RemoteControl:3-Service:4-",
         {{"UiApplication", 2}, {"RemoteControl", 3}, {"Service", 4}},
         {"Could not deserialize crash count. "}},
        {"no count between name and end", "Attended", "LoggerProcess-UiApplication:2-RemoteControl:3-Service:4-",
         {{"UiApplication", 2}, {"RemoteControl", 3}, {"Service", 4}},
         {"Could not deserialize crash count. "}},
        // "Unattended" is found inside "UnattendedUi": its count text starts
        // one character after that, "i:5".
        {"a name inside a longer one", "Unattended",
         "LoggerProcess:0-UiApplication:0-RemoteControl:0-CustomerAttendedApp:1-UnattendedUi:5-",
         {{"CustomerAttendedApp", 1}, {"UnattendedUi", 5}}, {"Could not deserialize crash count. i:5"}},
        {"empty", "Attended", "", {}, {startError}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Written before the collector is made, so that loadCrashCount sees this text.
        params.setValue("CrashCount", c.text, false);
        auto collector = make(c.type);
        collector->loadCrashCount();
        Counts expected;
        for (auto const& report : collector->processCrashReports())
            expected[report.processName] = c.loaded.contains(report.processName) ? c.loaded.at(report.processName) : 0;
        EXPECT_EQ(counts(*collector), expected);
        std::vector<std::string> errors;
        // Error lines are gathered in order and compared in full, so a case also fails on any
        // extra or missing error.
        for (auto const& line : log.lines())
            if (line.facility == "CrashCollector" && line.level == "error")
                errors.push_back(line.message);
        EXPECT_EQ(errors, c.errors);
    }
}

} // namespace
} // namespace corvale::service
