/*
 * Shared state and helpers for update controllers: the version and address checks, the downloader
 * and logger, the status and version fields, and the building of metric records. Subclasses store
 * the downloaded version and path, and isUpdateAvailable and the getters read them back. The
 * status changes only through setUpdateStatus.
 */
#include "unattended/updatecontroller/update_controller.h"

#include <algorithm>

#include "common/metrics/metrics_collector.h"
#include "common/util/strings.h"
#include "downloader/downloader.h"

namespace corvale::unattended {

// Accepts only ASCII letters, digits, '.', '_' and '-', so no separator or byte above 127 passes:
// "1.2.3" is accepted, "a/b" is not. "." and ".." are made only of allowed characters and are
// refused by name, while "..." passes. Unlike isalnum, the comparisons do not depend on the
// locale.
bool isFolderSafeVersion(std::string const& version)
{
    auto const allowed = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
               c == '-';
    };
    return !version.empty() && version != "." && version != ".." && std::all_of(version.begin(), version.end(), allowed);
}

bool isUpdateArchiveAddress(std::string const& url)
{
    return common::util::hasScheme(url, "https");
}

UpdateController::UpdateController(std::unique_ptr<common::IDownloader> downloader, std::string const& componentName)
    : logger_(componentName), downloader_(std::move(downloader))
{
}

UpdateController::~UpdateController() = default;

// Availability means a non-empty stored version.
bool UpdateController::isUpdateAvailable()
{
    return !availableUpdateVersion_.empty();
}

// Downloading, Downloaded and Installing count as in progress; any other status does not.
bool UpdateController::isUpdateInProgress() const
{
    return updateStatus_ == UpdateStatus::Downloading || updateStatus_ == UpdateStatus::Downloaded ||
           updateStatus_ == UpdateStatus::Installing;
}

std::string UpdateController::getFileWithFullPath()
{
    return fileWithFullPath_;
}

std::string UpdateController::getAvailableUpdateVersion() const
{
    return availableUpdateVersion_;
}

void UpdateController::setUpdateStatus(UpdateStatus status)
{
    updateStatus_ = status;
}

IUpdateController::UpdateStatus UpdateController::getUpdateStatus()
{
    return updateStatus_;
}

void UpdateController::setUpdateVersion(std::string version)
{
    updateVersion_ = std::move(version);
}

std::string UpdateController::getUpdateVersion()
{
    return updateVersion_;
}

// Builds the record even without a collector, then drops it. Extras are emplaced after version and
// error, so an extra with either name is ignored. A non-empty error routes the record to
// addErrorRecord: error "Broken archive" gives an error record carrying both the version and the
// error.
void UpdateController::collectMetric(std::string tag, std::string version, std::string const& error,
                                     common::metrics::Values const& extra) const
{
    common::metrics::Record record(std::move(tag));
    record.values.emplace("version", std::move(version));
    if (!error.empty())
        record.values.emplace("error", error);
    for (auto const& [name, value] : extra)
        record.values.emplace(name, value); // never replaces "version" or "error"
    if (!metricsCollector_)
        return;
    if (error.empty())
        metricsCollector_->addRecord(std::move(record));
    else
        metricsCollector_->addErrorRecord(std::move(record));
}

} // namespace corvale::unattended
