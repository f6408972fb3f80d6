#pragma once
// The start-up of the two service roles: the attended service (Attended, or
// LeaveBehindAttended when it was left behind after a session) and the
// unattended agent (Unattended, or CustomerAttendedApp when it runs offline).
//
// The role's main function installs IApplication::extendedCreateDelegate,
// makes the process log manager, constructs one ApplicationHandler with the
// process arguments and the role, and returns startApplication(<log file>).
//
// A service runs twice:
//  - a registration start (no "RegisteredProcess" parameter) registers the
//    program with launchd and ends: in service mode ("regsvc" or "Service")
//    as a daemon, re-running itself with "-regsvc" through the administrator
//    prompt when it cannot become root, and otherwise (or when the daemon
//    cannot be registered and "UserMode" is not set) as an agent of the
//    console user. "delsvc" removes a daemon registration instead (also
//    when a registered instance left "RegisteredProcess" in the role file);
//  - launchd then starts the registered instance with "RegisteredProcess"
//    and "InstallationId" ("Service" too for a daemon). It takes the
//    single-instance lock, starts the logger process, the input library's
//    runtime with its log bridge, the crash handler, the safe store and the
//    backend connection controller, makes the application through the
//    factory, runs init() and the scheduler until it quits, removes the
//    registration and the files when the application asks for it, and shuts
//    everything down in order: the application, the runtime's log bridge and
//    the runtime, the logger process's controller (the detached logger ends
//    with our log connection), the safe store, the lock, the network
//    platform, the credential storage, the scheduler.
// Both starts make the scheduler (10 ms tick), the credential storage and the
// network platform first, and open the log socket to the logger process.
//
// Parameters (service-runtime/params/params.h), highest layer first:
//   6 the bundle's extended attribute "com.brivant.corvale"  read-only
//   5 "leavebehind.json" (leave-behind, unless "regsvc")     read-only
//   4 the command line                                       removals only
//   2 "params.json" (attended) or "unattended.json" (agent)  read-write
//   1 the computer facts                                     read-only
//   0 "mandatory.json", written once on the first run        read-only
// The files live in the working folder ("WorkFolder", by default the folder
// that holds the bundle), which becomes the current directory. A
// "mandatory.json" that exists but cannot be read is no first run: it is
// left alone and the process goes on without its values.
//
// Exit codes of startApplication:
//   6  leave-behind told "UninstallYourself" (nothing is started)
//   1  registered start: another instance holds the lock, or init() failed
//   the scheduler's quit code after a normal run
//   a registration start: its registration result (below); 0 after "delsvc";
//   8 for a leave-behind start without "SessionId" and an unsupported role
//
// Registration results:
//   0 registered; 2 "ElevationDeclined" (administrator prompt refused);
//   3 an elevated copy was run to register the daemon; 4 a daemon instance
//   already runs; 8 "UnknownErrorOccurred" (lock not checkable, launchd
//   failed, or a daemon refused because users other than root could replace
//   the program). 1, 5, 6 and 7 ("UACDeclined", "DaemonIsInactive",
//   "Quitting", "InvalidDesktopSessionId") are never produced here.
//
// The agent without a "CompanyId" takes it from the name of the folder that
// holds its bundle when that name is all digits (application/company_id.h),
// as soon as its role file can take it, before "mandatory.json" is written.
//
// launchd labels (the platform layer adds its prefix): "attended" for the
// attended service, "leavebehind" for a leave-behind one, and the value of
// "CompanyId" for the agent (a company id with anything but letters, digits,
// '_' and '-' is refused with an error line: no label, so no registration).
//
// Everything runs on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/application/application_type.h"

class IQtProcess;
class QtCorePlatform;

namespace boost::signals2 {
class scoped_connection;
}

namespace rc {
class LogWrapper;
}

namespace osapi {
class IAuthoriser;
class IMainBundle;
} // namespace osapi

namespace common {

class ILogger;
class IParams;
class ITaskQueue;
class Params;
class SecretParamsFile;

namespace events {
class LogonSessionChangeEvent;
}

class ApplicationHandler {
public:
    enum RegistrationResult : int {
        Registered = 0,
        UACDeclined = 1,
        ElevationDeclined = 2,
        ElevatedRegistrationStarted = 3,
        AlreadyRunning = 4,
        DaemonIsInactive = 5,
        Quitting = 6,
        InvalidDesktopSessionId = 7,
        UnknownErrorOccurred = 8,
    };
    // The logged name of a result; empty for 0, 3, 4 and unknown values.
    static std::string_view registrationResultName(int result);

    // What tests replace; an empty member means the machine's own.
    struct Options {
        // The running program's bundle: its executable, bundle and main path.
        osapi::IMainBundle const* bundle = nullptr;
        // Switches the process to the root user (setuid(0)); false when it cannot.
        std::function<bool()> switchToRoot;
        // The administrator prompt.
        osapi::IAuthoriser* authoriser = nullptr;
    };

    // Builds the parameters and settles the role; only Attended, Unattended,
    // CustomerAttendedApp and LeaveBehindAttended are supported.
    ApplicationHandler(std::vector<std::string> const& arguments, ApplicationType type);
    ApplicationHandler(std::vector<std::string> const& arguments, ApplicationType type, Options options);
    ~ApplicationHandler();
    ApplicationHandler(ApplicationHandler const&) = delete;
    ApplicationHandler& operator=(ApplicationHandler const&) = delete;

    // Runs the process; its exit code. `logFilePath` is the process log
    // file, which crash reports name.
    int startApplication(std::filesystem::path const& logFilePath);

    // The role as settled by the constructor.
    ApplicationType applicationType() const { return type_; }
    // "Service", "SecondaryService", "Unattended" or "CustomerAttendedApp".
    std::string const& roleName() const { return roleName_; }
    IParams& parameters() const;
    std::filesystem::path const& workingPath() const { return workingPath_; }

    // Registration, during a registration start.
    int registerApplicationAndUnloadPrevious();
    int registerApplication();
    // "regsvc" or "Service" is true.
    bool isServiceMode() const;
    int registerService(bool checkRunning);
    // 3, or 2 when the prompt failed.
    int executeDaemonWithPrivilegesToRegisterItself();
    // 0 or 8.
    int registerUserProcess();
    // The launchd label of a role (see above); any other role fails an
    // assertion and gives "".
    std::string getUId(ApplicationType type) const;
    // Removes a daemon registration ("Service" true); an agent stays.
    void unregisterApplication();

    // Leave-behind hooks; nothing to do on this platform.
    void registerLeavebehindApplicationConfigurations();
    bool setupLeavebehindParamsFileForQuickLaunchStart();
    bool cleanupLeavebehindConfigurations();

private:
    osapi::IMainBundle const& bundle() const;
    // Constructor steps: true when the construction goes on.
    bool settleLeaveBehind();
    void settleRole();
    void writeFirstRunFile();

    int runRegistration();
    void createLogSocketEngine(QtCorePlatform const& platform);
    void initRuntime();
    void cleanupRuntime();
    void initCrashHandler(std::filesystem::path const& logFilePath);
    void startLoggerProcess(QtCorePlatform const& platform);
    void handleSessionChangeEvent(std::shared_ptr<events::LogonSessionChangeEvent> const& event) const;

    Options options_;
    std::unique_ptr<ITaskQueue> queue_;
    std::vector<std::string> arguments_;
    ApplicationType type_;
    std::string roleName_;
    std::string sessionType_ = "Attended";
    std::string parameterFileName_;
    std::unique_ptr<ILogger> logger_;
    std::unique_ptr<Params> params_;
    std::filesystem::path workingPath_;
    // Bridges the input library's log into ours while its runtime is up.
    std::unique_ptr<rc::LogWrapper> logWrapper_;
    // Must outlive the logger process's controller, which restarts the child with it.
    std::unique_ptr<SecretParamsFile> loggerSecrets_;
    std::unique_ptr<IQtProcess, std::function<void(IQtProcess*)>> loggerProcess_;
    std::vector<boost::signals2::scoped_connection> eventConnections_;
    std::string processMutexName_;
    bool quitting_ = false;
};

} // namespace common
