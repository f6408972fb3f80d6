/*
 * Builds the update controller for a requested type; both known types give the unattended
 * controller and differ only in its attended-app flag.
 */
#include "unattended/updatecontroller/update_controller_factory.h"

#include "common/util/assertion.h"
#include "downloader/downloader.h"
#include "unattended/updatecontroller/unattended_update_controller.h"

namespace corvale::unattended {

std::unique_ptr<IUpdateController> UpdateControllerFactory::create(UpdateControllerType type,
                                                                   std::unique_ptr<common::IDownloader> downloader,
                                                                   common::IParams& params)
{
    switch (type) {
    case UpdateControllerType::Unattended:
        return std::make_unique<UnattendedUpdateController>(std::move(downloader), params, false);
    case UpdateControllerType::CustomerAttendedApp:
        return std::make_unique<UnattendedUpdateController>(std::move(downloader), params, true);
    }
    // A value outside the enumeration leaves the switch: the assertion stops debug builds,
    // otherwise the caller gets null.
    BOOST_ASSERT_MSG(false, "Unknown update controller type");
    return nullptr;
}

} // namespace corvale::unattended
