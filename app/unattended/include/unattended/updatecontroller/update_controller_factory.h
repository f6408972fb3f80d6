#pragma once
// Makes the agent's update controller for the mode it runs in.

#include <cstdint>
#include <memory>

#include "unattended/updatecontroller/iupdate_controller.h"

namespace common {
class IDownloader;
class IParams;
} // namespace common

namespace corvale::unattended {

class UpdateControllerFactory {
public:
    enum class UpdateControllerType : std::int32_t {
        Unattended = 0,
        // The agent in its customer-attended-app mode ("Offline").
        CustomerAttendedApp = 1,
    };

    // None, with an assertion, for a type that is neither.
    static std::unique_ptr<IUpdateController> create(UpdateControllerType type,
                                                     std::unique_ptr<common::IDownloader> downloader,
                                                     common::IParams& params);
};

} // namespace corvale::unattended
