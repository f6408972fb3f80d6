#pragma once
// The application object of a process role, and how the framework makes it.
//
// The attended service, the session window, the unattended agent and its
// menu-bar process each have one application object. The framework never
// names its class: the role's main function installs a factory in one of the
// two slots below before the object is needed, and the framework makes the
// object through IApplication::create.
//  - extendedCreateDelegate: the service roles; their start-up
//    (application_handler.h) calls it with the scheduler, the parameters, the
//    network platform, the safe store and the backend connection controller.
//  - createDelegate: the user-interface roles, from their own main functions.
//
// The application object is made after the scheduler, the parameters and
// the network platform and is destroyed before them. A service role's object
// also receives, through onLocalSocketMessage, what the logger process sends
// back on the log socket.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/logging/ilog_manager.h"
#include "interprocess/iipc_controller.h"

class IQtPlatform;
class QtCorePlatform;

namespace common {

class IConnectionController;
class IParams;
class ISafeStore;
class ITaskScheduler;

class IApplication : public ILocalSocketMessageHandler {
public:
    using CreateDelegate = std::function<std::unique_ptr<IApplication>(
        std::vector<std::string> const& arguments, ITaskScheduler& scheduler, IParams& parameters,
        IQtPlatform* platform)>;
    using ExtendedCreateDelegate = std::function<std::unique_ptr<IApplication>(
        std::vector<std::string> const& arguments, ITaskScheduler& scheduler, IParams& parameters,
        QtCorePlatform* platform, ISafeStore* safeStore, std::unique_ptr<IConnectionController> connectionController)>;

    ~IApplication() override = default;

    // Prepares the application; false ends a service process with exit code 1
    // before its scheduler runs.
    virtual bool init() = 0;
    // Asks the application to end.
    virtual void quit() = 0;
    // Whether the launchd registration must be removed when the application has ended.
    virtual bool uninstallNeeded() const = 0;
    // Whether the application's files must be removed when it has ended.
    virtual bool cleanupNeeded() const = 0;
    // The application's interprocess endpoint, acting as `name` (its role's
    // name), on the network platform `platform`, with the queue
    // "IpcController". A server takes each peer only as `admission` allows
    // (interprocess::PeerAdmission; empty: every peer). The application owns
    // it for its lifetime.
    virtual std::unique_ptr<interprocess::IIpcController> createIpc(ITaskScheduler& scheduler,
                                                                    IQtPlatform const* platform,
                                                                    std::string const& name,
                                                                    interprocess::PeerAdmission admission = {}) const = 0;

    // The service roles' factory: calls extendedCreateDelegate with the
    // arguments, the controller moved in. An empty slot fails the assertion
    // "extendedCreateDelegate is empty" and gives null; so does a factory that
    // returns nothing. A controller the factory did not take is destroyed
    // before this returns.
    static std::unique_ptr<IApplication> create(std::vector<std::string> const& arguments, ITaskScheduler& scheduler,
                                                IParams& parameters, QtCorePlatform* platform, ISafeStore* safeStore,
                                                std::unique_ptr<IConnectionController> connectionController);
    // The user-interface roles' factory over createDelegate ("createDelegate is empty").
    static std::unique_ptr<IApplication> create(std::vector<std::string> const& arguments, ITaskScheduler& scheduler,
                                                IParams& parameters, IQtPlatform* platform);
    // A user-interface role's life from its main function: installs
    // `factory` as createDelegate, makes and prepares the application, runs
    // the scheduler until it ends, then destroys the application and empties
    // the slot. SIGTERM from the start on is a quit like any other (launchd
    // stops a job that way, often while a quit is already under way), taken
    // once the loop runs; one that comes while the process ends finds
    // nothing left to stop. Returns the
    // scheduler's exit code, 1 when the application was not made or prepared.
    static int runUserInterfaceRole(std::vector<std::string> const& arguments, ITaskScheduler& scheduler,
                                    IParams& parameters, IQtPlatform* platform, CreateDelegate factory);

    // Empty until a role's main function fills them.
    static CreateDelegate createDelegate;
    static ExtendedCreateDelegate extendedCreateDelegate;
};

// The base of every application object. init() is the role's own.
class Application : public IApplication {
public:
    // `parameters` must outlive the application.
    Application(std::vector<std::string> const& arguments, IParams& parameters);
    ~Application() override;

    // Does nothing: texts from the logger process are for roles that want them.
    void onLocalSocketMessage(std::string const& text) override;
    // Fails the assertion "Base class quit function implementation is called.
    // Overwrite it if you are planning to call it." and does nothing else.
    void quit() override;
    bool uninstallNeeded() const override { return uninstallNeeded_; }
    bool cleanupNeeded() const override { return cleanupNeeded_; }
    // Names its sockets with "InstallationId" (empty when absent).
    std::unique_ptr<interprocess::IIpcController> createIpc(ITaskScheduler& scheduler, IQtPlatform const* platform,
                                                            std::string const& name,
                                                            interprocess::PeerAdmission admission = {}) const override;

protected:
    std::vector<std::string> const& arguments() const { return arguments_; }
    IParams& parameters() const { return parameters_; }

    // Derived applications set these from the stop reason they end with.
    void setUninstallNeeded(bool needed) { uninstallNeeded_ = needed; }
    void setCleanupNeeded(bool needed) { cleanupNeeded_ = needed; }

private:
    std::vector<std::string> arguments_;
    IParams& parameters_;
    bool uninstallNeeded_ = false;
    bool cleanupNeeded_ = false;
};

} // namespace common
