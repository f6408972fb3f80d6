/*
 * Two static factory delegates build the application: one for user-interface roles, and one that
 * also takes a safe store and a connection controller. Each create overload calls its delegate,
 * and asserts and returns null when that delegate is empty. runUserInterfaceRole installs the
 * given factory, then builds and initialises the application. It runs the scheduler only after a
 * successful init, then destroys the application and clears the delegate. Application is a base
 * class that holds the arguments and parameters; its quit asserts unless overridden, and it has a
 * helper that builds the IPC controller.
 */
#include "application/iapplication.h"

#include "connection/iconnection_controller.h"
#include "service-runtime/params/iparams.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/util/assertion.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "qt-platform-core/termination_signal.h"

namespace common {

IApplication::CreateDelegate IApplication::createDelegate;
IApplication::ExtendedCreateDelegate IApplication::extendedCreateDelegate;

std::unique_ptr<IApplication> IApplication::create(std::vector<std::string> const& arguments,
                                                   ITaskScheduler& scheduler, IParams& parameters,
                                                   QtCorePlatform* platform, ISafeStore* safeStore,
                                                   std::unique_ptr<IConnectionController> connectionController)
{
    BOOST_ASSERT_MSG(extendedCreateDelegate != nullptr, "extendedCreateDelegate is empty");
    // BOOST_ASSERT_MSG can be compiled out, so this explicit check still keeps an empty delegate
    // from being called.
    if (!extendedCreateDelegate)
        return nullptr;
    return extendedCreateDelegate(arguments, scheduler, parameters, platform, safeStore,
                                  std::move(connectionController));
}

std::unique_ptr<IApplication> IApplication::create(std::vector<std::string> const& arguments,
                                                   ITaskScheduler& scheduler, IParams& parameters,
                                                   IQtPlatform* platform)
{
    BOOST_ASSERT_MSG(createDelegate != nullptr, "createDelegate is empty");
    if (!createDelegate)
        return nullptr;
    return createDelegate(arguments, scheduler, parameters, platform);
}

int IApplication::runUserInterfaceRole(std::vector<std::string> const& arguments, ITaskScheduler& scheduler,
                                       IParams& parameters, IQtPlatform* platform, CreateDelegate factory)
{
    // Stays 1 when the factory yields nothing or init returns false; only the scheduler's run
    // replaces it.
    int exitCode = 1;
    std::unique_ptr<IApplication> application;
    {
        // Caught from before the application is made: a peer may see it
        // (and launchd stop it) while it is still being prepared. The quit
        // waits in the signal's pipe until the loop runs.
        QtPlatform::TerminationSignal termination(
            [&application] {
                if (application)
                    application->quit();
            },
            nullptr, QtPlatform::TerminationSignal::Afterwards::Ignored);
        createDelegate = std::move(factory);
        application = create(arguments, scheduler, parameters, platform);
        if (application && application->init())
            exitCode = scheduler.run(arguments);
    }
    // The application is destroyed after the termination signal's scope has closed, so the handler
    // that captured it by reference can no longer reach it. Clearing createDelegate afterwards
    // leaves later create calls without this role's factory.
    application.reset();
    createDelegate = nullptr;
    return exitCode;
}

Application::Application(std::vector<std::string> const& arguments, IParams& parameters)
    : arguments_(arguments), parameters_(parameters)
{
}

Application::~Application() = default;

void Application::onLocalSocketMessage(std::string const&) {}

void Application::quit()
{
    BOOST_ASSERT_MSG(false,
                     "Base class quit function implementation is called. Overwrite it if you are planning to call it.");
}

std::unique_ptr<interprocess::IIpcController> Application::createIpc(ITaskScheduler& scheduler,
                                                                     IQtPlatform const* platform,
                                                                     std::string const& name,
                                                                     interprocess::PeerAdmission admission) const
{
    // An absent InstallationId becomes the empty default and is passed to the controller as is.
    const auto installationId = parameters_.getValue("InstallationId", {});
    // When admission converts to true, the overload that takes it is used; otherwise the
    // controller is made without one.
    if (admission)
        return interprocess::createIpcController(*platform, name, installationId,
                                                 scheduler.getTaskQueue("IpcController"), std::move(admission));
    return interprocess::createIpcController(*platform, name, installationId, scheduler.getTaskQueue("IpcController"));
}

} // namespace common
