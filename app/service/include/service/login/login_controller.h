#pragma once
// The attended service's login controller: on this platform an object
// without work, made for every attended service and kept with it. It keeps
// none of what it is given; the task queue it is handed is released at once.

#include <memory>

namespace common {
class IParams;
class ISafeStore;
class ITaskQueue;
} // namespace common

namespace corvale::service {

class ISessionController;

class ILoginController {
public:
    virtual ~ILoginController() = default;

    static std::unique_ptr<ILoginController> create(ISessionController& sessionController,
                                                    common::ISafeStore& safeStore, common::IParams& params,
                                                    std::unique_ptr<common::ITaskQueue> queue);
};

class LoginController final : public ILoginController {};

} // namespace corvale::service
