#pragma once
// The state every update controller keeps (status, versions, the downloaded
// archive) and its metric records; downloading and installing belong to the
// derived controller.

#include <map>
#include <memory>
#include <string>

#include "common/logging/ilogger.h"
#include "common/metrics/record.h"
#include "unattended/updatecontroller/iupdate_controller.h"

namespace common {
class IDownloader;
namespace metrics {
class IMetricsCollector;
}
} // namespace common

namespace corvale::unattended {

class UpdateController : public IUpdateController {
public:
    UpdateController(std::unique_ptr<common::IDownloader> downloader, std::string const& componentName);
    ~UpdateController() override;

    bool isUpdateAvailable() override;
    bool isUpdateInProgress() const override;
    std::string getFileWithFullPath() override;
    std::string getAvailableUpdateVersion() const override;
    void setUpdateStatus(UpdateStatus status) override;
    UpdateStatus getUpdateStatus() override;
    void setUpdateVersion(std::string version) override;
    std::string getUpdateVersion() override;

protected:
    // A record of `tag` with "version", "error" when it is not empty (then an
    // error record), and the `extra` values whose names are not taken.
    void collectMetric(std::string tag, std::string version, std::string const& error,
                       common::metrics::Values const& extra) const;

    common::FmtLogger logger_;
    // Filled by the derived controller.
    std::unique_ptr<common::metrics::IMetricsCollector> metricsCollector_;
    std::unique_ptr<common::IDownloader> downloader_;
    std::string fileWithFullPath_;
    // Not empty: a downloaded version waits to be installed.
    std::string availableUpdateVersion_;
    UpdateStatus updateStatus_ = UpdateStatus::Idle;
    std::string updateVersion_;
};

} // namespace corvale::unattended
