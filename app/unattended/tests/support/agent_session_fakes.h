/*
 * Test doubles for the agent's session controller and a builder that wires them into one. Most
 * fakes either append a text line per call to a `calls` or `sent` list, or keep each request
 * together with its completion so the test can answer it later. Until the test runs a kept
 * completion, that request stays pending. `AgentSessionParts` holds the inert feature processes
 * and the plain fakes as its own members. Its `make()` creates fresh owned applet, update, API and
 * migration fakes, moves them into a new `SessionController`, and leaves non-owning pointers to
 * them for the test. A substitute placed in one of the `unique_ptr` members before `make()` is
 * used once in place of the matching recording fake.
 */
#pragma once
// Collaborators of the agent's session controller for its tests and fuzz
// target: each records what it is told, and the test plays the other side
// (runs a completion, answers a request).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "osapi/desktop_session.h"
#include "osapi/machine_identity.h"
#include "osapi/network_identity.h"
#include "unused_proxy_authenticator.h"
#include "service-runtime/network/address_info.h"
#include "systeminfo/system_information.h"
#include "unattended/applet/iapplet_controller.h"
#include "unattended/devicetoken/device_token_handler.h"
#include "unattended/features/feature_processes.h"
#include "unattended/features/inert_feature_processes.h"
#include "unattended/migration/iquenlo_migration_controller.h"
#include "unattended/networkchecker/inetwork_checker_process.h"
#include "unattended/rest/iapi_endpoint_calls.h"
#include "unattended/session/session_controller.h"
#include "unattended/ui/iuser_interface_controller.h"
#include "unattended/updatecontroller/iupdate_controller.h"

namespace agenttest {

// Parameter downloads are kept with their completions.
class FakeAppletController final : public corvale::unattended::IAppletController {
public:
    // One parameter download left pending; running `done` finishes it, and nothing else ever calls
    // it.
    struct Download {
        std::string paramsUrl;
        std::function<void()> done;
    };
    // One text per call, its arguments joined by single spaces, e.g. `update u 2` after
    // `updateApplet("u", "2")`.
    std::vector<std::string> calls;
    std::vector<Download> downloads;

    // Only recorded: no completion is kept, so the controller learns nothing back from a start.
    void startApplet(std::string const& fallbackUrl, std::string const& appletUrl, std::string const& paramsUrl,
                     std::string const& version) override
    {
        calls.push_back("start " + fallbackUrl + " " + appletUrl + " " + paramsUrl + " " + version);
    }
    void updateApplet(std::string const& appletUrl, std::string const& version) override
    {
        calls.push_back("update " + appletUrl + " " + version);
    }
    // Logged in `calls` and also kept in `downloads`, so the test can both check the order of
    // calls and finish a given download.
    void downloadParams(std::string const& paramsUrl, std::function<void()> done) override
    {
        calls.push_back("params " + paramsUrl);
        downloads.push_back({paramsUrl, std::move(done)});
    }
};

// The update controller's state as the test sets it; downloads and
// installations are kept with their completions.
class FakeUpdateController final : public corvale::unattended::IUpdateController {
public:
    std::vector<std::string> calls;
    // Only the latest completion is kept: a second download or install replaces the first one's
    // handler before it is run.
    std::function<void(bool)> downloadDone;
    std::function<void(bool)> installDone;
    // Set by the test before or during a run; the getters below return them unchanged.
    bool allowed = true;
    bool available = false;
    std::string availableVersion;
    UpdateStatus status = UpdateStatus::Idle;
    std::string version;

    void downloadUpdate(std::string const& url, std::string const& newVersion, std::function<void(bool)> done) override
    {
        calls.push_back("download " + url + " " + newVersion);
        downloadDone = std::move(done);
    }
    // The path and the trailing argument list are ignored; only the legacy flag reaches the log,
    // as `install` or `install legacy`.
    void installUpdate(std::wstring const&, bool useLegacyUpdate, std::function<void(bool)> done,
                       std::vector<std::wstring> const&) override
    {
        calls.push_back(std::string("install") + (useLegacyUpdate ? " legacy" : ""));
        installDone = std::move(done);
    }
    bool isUpdateAvailable() override { return available; }
    // Counts as in progress while `Downloading`, `Downloaded` or `Installing`; `Idle` and any
    // other status do not.
    bool isUpdateInProgress() const override
    {
        return status == UpdateStatus::Downloading || status == UpdateStatus::Downloaded ||
               status == UpdateStatus::Installing;
    }
    // Always an empty path, so nothing is ever found at it.
    std::string getFileWithFullPath() override { return {}; }
    std::string getAvailableUpdateVersion() const override { return availableVersion; }
    void setUpdateStatus(UpdateStatus value) override { status = value; }
    UpdateStatus getUpdateStatus() override { return status; }
    void setUpdateVersion(std::string value) override { version = std::move(value); }
    std::string getUpdateVersion() override { return version; }
    bool isUpdateAllowed() const override { return allowed; }
    // The hint comes back unchanged, so the chosen folder is whatever the controller asked for.
    std::string selectSuitableFolder(std::string const& hint) const override { return hint; }
};

class FakeMigrationController final : public corvale::unattended::IQuenloMigrationController {
public:
    struct Migration {
        std::string url;
        std::string arguments;
        std::function<void(int, std::string const&)> done;
    };
    // Each migration request with its completion; the test runs `done` with an exit code and a
    // text of its choosing.
    std::vector<Migration> migrations;

    void migrateToQuenlo(std::string const& url, std::string const& arguments,
                         std::function<void(int, std::string const&)> done) override
    {
        migrations.push_back({url, arguments, std::move(done)});
    }
};

// The join by PIN, the agent's update parameters and the region health
// probe are asked of the REST client here; each request is kept with its
// handler.
class FakeApiEndpointCalls final : public corvale::unattended::IApiEndpointCalls {
public:
    // A join by PIN, its handler not yet run.
    struct Join {
        std::string baseUrl;
        std::string pinCode;
        AppletDownloadParamHandler handler;
    };
    struct UpdateCheck {
        std::string baseUrl;
        UnattendedUpdateParamsHandler handler;
    };
    struct HealthProbe {
        std::string url;
        std::string thingName;
        AwsRegionHealthHandler handler;
    };
    std::vector<Join> joins;
    std::vector<UpdateCheck> updateChecks;
    std::vector<HealthProbe> healthProbes;

    // Returning true reports the request as sent; the handler runs only when the test calls it.
    bool requestAppletDownloadParam(std::string const& baseUrl, std::string const& pinCode,
                                    AppletDownloadParamHandler handler) override
    {
        joins.push_back({baseUrl, pinCode, std::move(handler)});
        return true;
    }
    bool requestUnattendedUpdateParams(std::string const& baseUrl, UnattendedUpdateParamsHandler handler) override
    {
        updateChecks.push_back({baseUrl, std::move(handler)});
        return true;
    }
    // Refused outright: the handler is dropped, so a caller that waits for it waits for nothing.
    bool requestRemoteExecutionUpdateParams(std::string const&, RemoteExecutionUpdateParamsHandler) override
    {
        return false;
    }
    bool requestVaultEntries(std::string const&, std::string const&, std::string const&, VaultEntriesHandler,
                             std::uint32_t) override
    {
        return false;
    }
    // No return value here; the probe is kept like the others and answered by the test.
    void checkAwsRegionHealth(std::string const& url, std::string const& thingName,
                              AwsRegionHealthHandler handler) override
    {
        healthProbes.push_back({url, thingName, std::move(handler)});
    }
    bool requestExternalFeatureModuleUpdateParams(std::string const&, ExternalFeatureModuleUpdateParamsHandler) override
    {
        return false;
    }
    bool requestRemoteControlSessionParameters(std::string const&, std::string const&, TextHandler) override
    {
        return false;
    }
    bool requestQuenloCustomerAttendedAppUpdateParams(std::string const&,
                                                      QuenloCustomerAttendedAppUpdateParamsHandler) override
    {
        return false;
    }
    // Like the other refused requests, the handler is discarded unrun.
    bool requestDeviceTouchToken(std::string const&, std::string const&, TextHandler) override { return false; }
};

// What the agent tells its menu-bar process, as message texts.
class FakeUserInterfaceController final : public corvale::unattended::IUserInterfaceController {
public:
    // Async and sync sends share this one list, so their relative order is kept but not which kind
    // each was.
    std::vector<std::string> sent;

    void sendIpcMessageToUi(std::string const& text) override { sent.push_back(text); }
    void sendSyncIpcMessageToUi(std::string const& text) override { sent.push_back(text); }

    // The "$" names of the messages sent, in order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        // Each text is parsed back into a message to get its name; `names()[i]` matches `sent[i]`.
        for (auto const& text : sent)
            result.emplace_back(interprocess::ipcmessages::messageName(
                interprocess::ipcmessages::IpcMessage::FromString(text)));
        return result;
    }
};

class FakeNetworkChecker final : public common::networkchecker::INetworkCheckerProcess {
public:
    // Counts calls to `runTests`; the other two methods do nothing.
    int runs = 0;

    void runTests() override { ++runs; }
    void setExternalModuleUrl(common::externalfeaturemodule::FeatureModuleType, std::string const&) override {}
    void overseeProcess(bool) override {}
};

class FakeExternalFeatureModules final : public corvale::unattended::IExternalFeatureModuleController {
public:
    std::vector<std::string> calls;

    // Only thing-name and token-file notices are logged, as `thing N` and `token file P`;
    // commands, URLs and enabling go unrecorded.
    void thingNameUpdated(std::string const& thingName) override { calls.push_back("thing " + thingName); }
    void forwardCommand(common::quenlocommands::ExternalModuleCommand const&) override {}
    void forwardCommand(common::quenlocommands::RemoteExecutionStartCommand const&) override {}
    void tokenFileAvailable(std::string const& path) override { calls.push_back("token file " + path); }
    void urlUpdated(std::string const&, std::string const&) override {}
    void enableExternalFeatureModule(std::string const&, bool) override {}
    void overseeProcess(bool) override {}
};

class FakeDeviceTokenHandler final : public corvale::unattended::IDeviceTokenHandler {
public:
    void start() override {}
    void tokenCreated(std::string const&) override {}
    // Never has a token, so the controller always sees none stored.
    std::optional<std::string> getToken() const override { return std::nullopt; }
};

// The agent's interprocess server: the test delivers messages from peers.
class FakeIpcController final : public interprocess::IIpcController {
public:
    // Outgoing messages with their target; `send` never loops a message back to observers.
    std::vector<std::pair<common::ApplicationType, std::string>> sent;

    void startServer() override {}
    void send(common::ApplicationType const& to, std::string const& json) override { sent.emplace_back(to, json); }
    void connectToService(std::string const&) override {}
    void disconnectApplication(common::ApplicationType const&) override {}
    void disconnectAndStop() override {}

    // Calls every observer's message handler synchronously, as if peer `from` had sent `json`,
    // before returning to the test.
    void deliver(common::ApplicationType from, std::string const& json)
    {
        notifyObservers(&interprocess::IIpcControllerClient::onIpcClientMessageReceived, from, json);
    }
};

using qtplatformtest::UnusedProxyAuthenticator;

class FakeNetworkIdentity final : public osapi::INetworkIdentity {
public:
    std::vector<osapi::InterfaceAddress> interfaceAddresses() const override { return {}; }
    // A fixed host name and no interfaces, so address data built from this has a name but no
    // addresses.
    std::string hostName() const override { return "ann-desk"; }
};

class FakeMachineIdentity final : public osapi::IMachineIdentity {
public:
    // A fixed serial so machine identity is stable across runs.
    std::string platformSerialNumber() const override { return "C02XYZ"; }
};

// The console's session, as the test sets it.
class FakeDesktopSession final : public osapi::IDesktopSession {
public:
    // Console user `ann` with 1000 as both numeric ids, and both flags false; the test edits this
    // in place.
    osapi::DesktopSessionState current{osapi::ConsoleUser{"ann", 1000, 1000}, false, false};

    osapi::DesktopSessionState state() const override { return current; }
    // The handler is dropped, so a change to `current` is never pushed; the controller sees it
    // only on its next `state()` call.
    void watch(ChangeHandler) override {}
    void stopWatching() override {}
};

// What the session controller is handed: the inert feature processes and
// the recording fakes, kept here for the test to read. make() builds a
// controller over them with fresh owned fakes, reachable through the
// pointers until the next make().
struct AgentSessionParts {
    // Held by value here and passed on as lvalues, so the parts object must be kept alongside the
    // controller built from it.
    corvale::unattended::SystemInfoProcess systemInfo;
    corvale::unattended::FileManagerProcess fileManager;
    corvale::unattended::TerminalProcess terminal;
    corvale::unattended::NullRegistryEditorProcess registryEditor;
    corvale::unattended::ServiceManagerProcess serviceManager;
    FakeNetworkChecker checker;
    FakeExternalFeatureModules modules;
    UnusedProxyAuthenticator proxy;
    FakeNetworkIdentity network;
    FakeMachineIdentity machine;
    FakeDesktopSession desktop;
    // Non-owning: each points into an object whose ownership went to the controller; null when a
    // substitute was used.
    FakeAppletController* applet = nullptr;
    FakeUpdateController* update = nullptr;
    FakeApiEndpointCalls* api = nullptr;
    FakeMigrationController* migration = nullptr;
    // When set, the next make() hands these over in place of the recording
    // fakes (and `applet`, `migration` or `api` stays null).
    std::unique_ptr<corvale::unattended::IAppletController> appletController;
    std::unique_ptr<corvale::unattended::IQuenloMigrationController> migrationController;
    std::unique_ptr<corvale::unattended::IApiEndpointCalls> apiEndpointCalls;

    // The console is read from `desktop` unless the options name another.
    std::unique_ptr<corvale::unattended::SessionController>
    make(std::unique_ptr<common::ITaskQueue> queue, std::unique_ptr<common::IConnectionController> connection,
         std::shared_ptr<corvale::unattended::IUserInterfaceController> ui, common::ISafeStore& safeStore,
         interprocess::IIpcController& ipc, common::IParams& params,
         corvale::unattended::SessionControllerOptions options)
    {
        // Moving out empties `appletController`, so a substitute serves only the next `make()` and
        // the one after falls back to a recording fake.
        std::unique_ptr<corvale::unattended::IAppletController> fakeApplet = std::move(appletController);
        // Cleared first so a pointer from an earlier `make()` is not mistaken for the new
        // controller's fake.
        applet = nullptr;
        if (!fakeApplet) {
            auto recording = std::make_unique<FakeAppletController>();
            applet = recording.get();
            fakeApplet = std::move(recording);
        }
        // The update controller has no substitute; a new recording fake is made on every call.
        auto fakeUpdate = std::make_unique<FakeUpdateController>();
        std::unique_ptr<corvale::unattended::IApiEndpointCalls> handedApi = std::move(apiEndpointCalls);
        api = nullptr;
        if (!handedApi) {
            auto fakeApi = std::make_unique<FakeApiEndpointCalls>();
            api = fakeApi.get();
            handedApi = std::move(fakeApi);
        }
        std::unique_ptr<corvale::unattended::IQuenloMigrationController> handedMigration =
            std::move(migrationController);
        migration = nullptr;
        if (!handedMigration) {
            auto fakeMigration = std::make_unique<FakeMigrationController>();
            migration = fakeMigration.get();
            handedMigration = std::move(fakeMigration);
        }
        update = fakeUpdate.get();
        // Only fills the slot when empty, so a caller-supplied session wins over `desktop`.
        if (!options.desktopSession)
            options.desktopSession = &desktop;
        // Besides the handed-over pieces, a real `SystemInformation`, an `AddressInfo` over the
        // fixed network and machine identities, and a token handler with no token are made here.
        return std::make_unique<corvale::unattended::SessionController>(
            systemInfo, fileManager, terminal, registryEditor, serviceManager, checker, modules, std::move(queue),
            std::move(connection), std::move(fakeApplet), std::move(fakeUpdate), std::move(handedApi),
            std::make_unique<platform::SystemInformation>(), std::make_unique<common::AddressInfo>(network, machine),
            std::make_unique<FakeDeviceTokenHandler>(), std::move(handedMigration), std::move(ui), safeStore, ipc,
            params, proxy, std::move(options));
    }
};

} // namespace agenttest
