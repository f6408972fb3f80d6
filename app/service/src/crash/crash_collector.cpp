// Counting the finished crash reports of the session's processes.
#include "service/crash/crash_collector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <boost/lexical_cast/try_lexical_convert.hpp>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/record.h"
#include "common/metrics/tags.h"
#include "common/util/application_paths.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/settings/build_settings.h"

namespace corvale::service {
namespace {

// Appended to a process name: its crash database's folder and its value in
// the metric record.
constexpr char CrashReportPostfix[] = "CrashReportDB";
constexpr char CrashCountPostfix[] = "CrashCount";
constexpr char kCrashCountKey[] = "CrashCount";

// Whether `path` is, itself and not through a link, a folder (or, with
// `regular`, a regular file) of this process's own user. The user write path
// is open to every user: what another one planted there does not count.
bool ownEntry(std::filesystem::path const& path, bool regular)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && (regular ? S_ISREG(status.st_mode) : S_ISDIR(status.st_mode))
           && status.st_uid == ::geteuid();
}

// The service's own regular files directly in `folder`, a folder of its own
// inside a crash database of its own; 0 when it is missing, cannot be read,
// or belongs to someone else.
std::int64_t countReports(std::filesystem::path const& folder)
{
    if (!ownEntry(folder.parent_path(), false) || !ownEntry(folder, false))
        return 0;
    std::error_code error;
    std::int64_t reports = 0;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        if (ownEntry(entry->path(), true))
            ++reports;
    return reports;
}

} // namespace

CrashCollector::CrashCollector(common::IParams& params) : CrashCollector(params, common::util::getUserWritePath()) {}

CrashCollector::CrashCollector(common::IParams& params, std::filesystem::path const& databaseFolder)
    : params_(params),
      logger_(common::ILogger::create("CrashCollector")),
      metrics_(std::make_unique<common::metrics::LocalSocketMetricsCollector>(logger_.get()))
{
    OSSpecificInit();
    sessionType_ = params_.getValue("SessionType", {});
    for (auto const& name : getRunningProcessNames())
        processCrashReports_.push_back(
            {name, databaseFolder / (name + CrashReportPostfix) / reportSubfolder_, name + CrashCountPostfix, 0});
}

CrashCollector::~CrashCollector() = default;

std::vector<std::string> CrashCollector::getRunningProcessNames() const
{
    std::vector<std::string> names = {"LoggerProcess", "UiApplication", "RemoteControl"};
    if (sessionType_ == "Attended") {
        names.emplace_back("Service");
    } else if (sessionType_ == "Unattended") {
        names.insert(names.end(), {"Unattended", "CustomerAttendedApp", "UnattendedUi"});
    } else {
        logger_->warning(
            "Not intended usage of crash collector. It should not be initialized in other types of processes.");
    }
    return names;
}

void CrashCollector::countCrashCount()
{
    for (auto& report : processCrashReports_) {
        const auto reports = countReports(report.reportFolder);
        // A baseline above the reports there are (stale, or planted: the folder is open to every user)
        // counts as none, so a count never goes negative.
        report.count = reports - (report.count > reports ? 0 : report.count);
    }
}

void CrashCollector::loadCrashCount()
{
    const auto text = params_.getValue(kCrashCountKey, {});
    for (auto& report : processCrashReports_) {
        // The first occurrence of the name anywhere in the text, not a whole
        // entry: a name inside a longer one is found.
        const auto start = text.find(report.processName);
        if (start == std::string::npos) {
            logger_->error("Could not load crash count, incorrect params entry format. Invalid start index.");
            return;
        }
        const auto end = text.find('-', start);
        if (end == std::string::npos) {
            logger_->error("Could not load crash count, incorrect params entry format. Invalid end index.");
            return;
        }
        // One character after the name separates it from the count; a "-"
        // right after the name leaves no count at all.
        const auto countStart = start + report.processName.size() + 1;
        const auto countText = countStart < end ? text.substr(countStart, end - countStart) : std::string();
        std::int64_t count = 0;
        if (!boost::conversion::try_lexical_convert(countText, count)) {
            logger_->error("Could not deserialize crash count. %s", countText.c_str());
            continue;
        }
        report.count = count;
    }
}

void CrashCollector::saveCrashCount()
{
    countCrashCount();
    std::string text;
    for (auto const& report : processCrashReports_)
        text += report.processName + ":" + std::to_string(report.count) + "-";
    params_.setValue(kCrashCountKey, text, false);
}

void CrashCollector::sendCrashCount()
{
    logger_->debug("Send crash count");
    countCrashCount();
    common::metrics::Record record(common::metrics::Tag::Health::SessionQuitCrashCount);
    // A key already present keeps its first value.
    record.values.emplace("version", std::string(common::util::programVersion()));
    for (auto const& report : processCrashReports_)
        record.values.emplace(report.countKey, static_cast<long long>(report.count));
    metrics_->addRecord(std::move(record));
}

} // namespace corvale::service
