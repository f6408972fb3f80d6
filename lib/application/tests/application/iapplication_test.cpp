// The application factories and the base application.
#include "application/iapplication.h"

#include <gtest/gtest.h>

#include "connection/connection_controller.h"
#include "fake_connection.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/params.h"
#include "common/taskscheduler/taskscheduler.h"
#include "logcapture/log_capture.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "qtplatform/qt_core_platform.h"

namespace {

// The smallest concrete application: init always succeeds, and it can hold a controller, so a test
// decides whether the controller lives as long as the application.
class PlainApplication final : public common::Application {
public:
    using Application::Application;
    bool init() override { return true; }

    std::unique_ptr<common::IConnectionController> controller;
};

class FactoryTest : public ::testing::Test {
protected:
    // Both factory slots are static, so each test's delegates are removed to keep them from
    // reaching the next test.
    ~FactoryTest() override
    {
        common::IApplication::extendedCreateDelegate = nullptr;
        common::IApplication::createDelegate = nullptr;
    }

    fixtures::LogCapture log;
    // A real scheduler ticking every 10 ms; the interprocess test runs its tasks until the server
    // reports it is listening.
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    common::Params params;
    const std::vector<std::string> arguments{"program", "-Key", "value"};
    int destroyed = 0;

    // A controller whose end is counted in `destroyed` (it destroys its
    // transport when it goes).
    std::unique_ptr<common::IConnectionController> countedController()
    {
        auto connection = std::make_unique<FakeConnection>();
        // The counter rises when the fake connection is destroyed. The controller owns that
        // connection, so this counts the controller's end.
        connection->onDestroyed = [this] { ++destroyed; };
        return std::make_unique<common::ConnectionController>(scheduler->getTaskQueue("ConnectionController"),
                                                              std::move(connection), params,
                                                              common::ILogger::create("ConnectionController"));
    }
};

} // namespace

TEST_F(FactoryTest, TheExtendedFactoryGetsEverythingAndMayKeepOrDropTheController)
{
    // The same checks run twice: once with the application keeping the controller and once with it
    // dropped.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        // Reset on each pass, because the previous pass ends with one destruction counted.
        destroyed = 0;
        // The delegate only compares this pointer, checking that create forwards it unchanged.
        auto* safeStore = reinterpret_cast<common::ISafeStore*>(0x10);
        common::IApplication::extendedCreateDelegate =
            [&](std::vector<std::string> const& args, common::ITaskScheduler& s, common::IParams& p,
                QtCorePlatform* platform, common::ISafeStore* store,
                std::unique_ptr<common::IConnectionController> controller) -> std::unique_ptr<common::IApplication> {
            EXPECT_EQ(args, arguments);
            EXPECT_EQ(&s, scheduler.get());
            EXPECT_EQ(&p, &params);
            // create was given nullptr for the platform, so the delegate must see nullptr.
            EXPECT_EQ(platform, nullptr);
            EXPECT_EQ(store, safeStore);
            auto application = std::make_unique<PlainApplication>(args, p);
            if (keep)
                application->controller = std::move(controller);
            return application;
        };
        auto application = common::IApplication::create(arguments, *scheduler, params, nullptr, safeStore,
                                                        countedController());
        ASSERT_NE(application, nullptr);
        // When dropped, the controller argument is destroyed as the delegate returns, so the count
        // is already 1. When kept, it lives in the application until reset brings the count to 1.
        EXPECT_EQ(destroyed, keep ? 0 : 1) << "a dropped controller goes when create returns";
        application.reset();
        EXPECT_EQ(destroyed, 1);
    }
}

TEST_F(FactoryTest, AnEmptySlotIsAnAssertionAndNoApplication)
{
    // With no extended delegate installed, create logs an assertion and returns null; the
    // controller it was handed is still destroyed, counted as 1.
    EXPECT_EQ(common::IApplication::create(arguments, *scheduler, params, nullptr, nullptr,
                                           countedController()),
              nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(log.has("assert", "error",
                        "(extendedCreateDelegate != nullptr) with message: \"extendedCreateDelegate is empty\""));

    // The short create overload uses the separate createDelegate slot, which is also empty here.
    EXPECT_EQ(common::IApplication::create(arguments, *scheduler, params, nullptr), nullptr);
    EXPECT_TRUE(log.has("assert", "error", "(createDelegate != nullptr) with message: \"createDelegate is empty\""));

    common::IApplication::createDelegate = [](std::vector<std::string> const& args, common::ITaskScheduler&,
                                              common::IParams& p,
                                              IQtPlatform*) -> std::unique_ptr<common::IApplication> {
        return std::make_unique<PlainApplication>(args, p);
    };
    // Once createDelegate is set, the same call succeeds, so the two slots are independent.
    EXPECT_NE(common::IApplication::create(arguments, *scheduler, params, nullptr), nullptr);
}

TEST_F(FactoryTest, ABaseApplicationAsksForNothingAndCannotQuit)
{
    PlainApplication application(arguments, params);
    // A base application requests neither uninstall nor cleanup unless something sets them.
    EXPECT_FALSE(application.uninstallNeeded());
    EXPECT_FALSE(application.cleanupNeeded());
    // The base class accepts a local-socket message without effect here.
    application.onLocalSocketMessage("{\"text\":\"ignored\"}");
    // quit in the base class logs an assertion telling subclasses to override it.
    application.quit();
    EXPECT_TRUE(
        log.has("assert", "error",
                "Base class quit function implementation is called. Overwrite it if you are planning to call it."));
}

TEST_F(FactoryTest, TheInterprocessEndpointIsNamedByRoleAndInstallation)
{
    // Records the socket path the IPC server announces once it listens; client messages are
    // ignored.
    struct Listening final : interprocess::IIpcControllerClient {
        void onIpcServerListening(std::string const& path) override { socket = path; }
        void onIpcClientMessageReceived(common::ApplicationType const&, std::string const&) override {}
        std::string socket;
    };
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv("HELMORA_ROOT", root.path().string());
    std::filesystem::create_directories(root / "var/tmp");
    auto platform = createQtCorePlatform(scheduler.get(), nullptr);

    // A command-line layer carrying InstallationId, so createIpc can take the installation id from
    // the parameters.
    params.addLayer(
        std::make_unique<common::CommandLineParams>(std::vector<std::string>{"p", "-InstallationId", "inst-7"},
                                                    common::IParams::AccessLevel::ReadRemove),
        4, false);
    PlainApplication application(arguments, params);
    auto controller = application.createIpc(*scheduler, platform.get(), "Attended");
    ASSERT_NE(controller, nullptr);
    Listening listening;
    controller->addObserver(&listening);
    controller->startServer();
    // Listening is reported through scheduled tasks, so the scheduler is run until the socket path
    // arrives.
    EXPECT_TRUE(fixtures::runTasksUntil(*scheduler, [&] { return !listening.socket.empty(); }));
    // The endpoint for role Attended and installation inst-7 must equal getSocketString of the
    // same pair.
    EXPECT_EQ(listening.socket, interprocess::getSocketString("Attended", "inst-7"));
    controller->removeObserver(&listening);
    controller.reset();

    common::Params withoutId;
    // With no InstallationId in the parameters, createIpc still returns a controller.
    EXPECT_NE(PlainApplication(arguments, withoutId).createIpc(*scheduler, platform.get(), "Unattended"), nullptr);
}
