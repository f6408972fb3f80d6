/*
 * The factory ignores all of its arguments and returns a default-built LoginController.
 */
#include "service/login/login_controller.h"

#include "common/taskscheduler/itask_queue.h"

namespace corvale::service {

std::unique_ptr<ILoginController> ILoginController::create(ISessionController&, common::ISafeStore&, common::IParams&,
                                                           std::unique_ptr<common::ITaskQueue>)
{
    return std::make_unique<LoginController>();
}

} // namespace corvale::service
