#include "service/application/attended_main.h"

#include <chrono>

#include <openssl/ssl.h>
#include <signal.h>

#include "application/application_handler.h"
#include "common/util/application_paths.h"
#include "common/util/process_log.h"
#include "connection/iconnection_controller.h"
#include "service/application/service_application.h"

namespace corvale::service {
namespace {

// launchd ends its jobs with SIGTERM. Until the service application takes
// it over (it then ends the service as its quit does), one changes nothing.
void term(int) {}

// How long the service has to end after launchd's SIGTERM before it is
// ended at once: within launchd's own wait before it kills the job.
constexpr std::chrono::seconds kTerminationGrace{15};

} // namespace

int AttendedMain(std::vector<std::string> const& args)
{
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, term);
    OPENSSL_init_ssl(0, nullptr);

    common::IApplication::extendedCreateDelegate =
        [](std::vector<std::string> const& arguments, common::ITaskScheduler& scheduler, common::IParams& params,
           QtCorePlatform* platform, common::ISafeStore* safeStore,
           std::unique_ptr<common::IConnectionController> connectionController)
        -> std::unique_ptr<common::IApplication> {
        ServiceApplication::Options options;
        options.endOnTermination = kTerminationGrace;
        return std::make_unique<ServiceApplication>(arguments, scheduler, params, platform, safeStore,
                                                    std::move(connectionController), std::move(options));
    };

    const auto program = common::util::getExecutablePathAndFilename().string();
    const auto logFile = common::installProcessLog("Attended", program, common::ApplicationType::Attended).file;

    common::ApplicationHandler handler(args, common::ApplicationType::Attended);
    return handler.startApplication(logFile);
}

} // namespace corvale::service
