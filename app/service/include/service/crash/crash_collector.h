#pragma once
// Counts the crashes a session saw.
//
// Every process of the product keeps its finished crash reports in a crash
// database of its own, "<user write path>/<process name>CrashReportDB", in
// the subfolder of finished reports. The collector counts the regular files
// there for the processes of the running kind of session (parameter
// "SessionType"), and when a session ends sends one metric record
// "health-session-quit-crash-count" with, per process, "<name>CrashCount".
//
// Each count is a difference: countCrashCount() replaces it with the number
// of reports minus the count it held. Right after construction (count 0) that
// is the number of reports; after loadCrashCount() it is the number gained
// since the stored baseline; a baseline above the number of reports (a stale
// or planted one) is taken as zero, so no count is ever negative. The
// baseline is kept in the parameter "CrashCount" as "<name>:<count>-" per
// process, in list order.
//
// The user write path is open to every user, so only what belongs to the
// service's own user counts: the database and report folders and the
// reports themselves, each taken as it is, never through a link.
//
// Main thread only; counting lists the folders synchronously.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace common {
class ILogger;
class IParams;
namespace metrics {
class IMetricsCollector;
}
} // namespace common

namespace corvale::service {

class CrashCollector {
public:
    struct ProcessCrashReport {
        std::string processName;
        std::filesystem::path reportFolder;
        std::string countKey;
        std::int64_t count = 0;
    };

    // `params` must outlive the collector. The crash databases are those of
    // the user write path, or of `databaseFolder`.
    explicit CrashCollector(common::IParams& params);
    CrashCollector(common::IParams& params, std::filesystem::path const& databaseFolder);
    ~CrashCollector();
    CrashCollector(CrashCollector const&) = delete;
    CrashCollector& operator=(CrashCollector const&) = delete;

    // "LoggerProcess", "UiApplication", "RemoteControl"; then "Service" for
    // the session type "Attended", or "Unattended", "CustomerAttendedApp",
    // "UnattendedUi" for "Unattended"; a warning for any other type.
    std::vector<std::string> getRunningProcessNames() const;

    // Each count becomes the number of reports in its folder minus itself; a
    // count above that number is taken as zero.
    void countCrashCount();
    // Reads the counts from "CrashCount"; stops at an entry it cannot find.
    void loadCrashCount();
    // Counts, then stores the counts in "CrashCount" (not persisted).
    void saveCrashCount();
    // Counts, then sends the metric record.
    void sendCrashCount();

    std::vector<ProcessCrashReport> const& processCrashReports() const { return processCrashReports_; }

private:
    // The platform's name of the folder of finished reports.
    void OSSpecificInit();

    common::IParams& params_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::metrics::IMetricsCollector> metrics_;
    std::string reportSubfolder_;
    std::string sessionType_;
    std::vector<ProcessCrashReport> processCrashReports_;
};

} // namespace corvale::service
