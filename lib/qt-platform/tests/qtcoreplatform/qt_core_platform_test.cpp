// The platform as a role uses it: its thread, its shared objects, its
// logging and its end.

#include <QDebug>
#include <QObject>
#include <QThread>

#include "backend/server.h"
#include "platform_fixture.h"
#include "qtplatform/iproxy_authenticator.h"
#include "qt-platform-core/qt_platform_logging.h"

using namespace std::chrono_literals;

// Every query the platform makes is a QObject living on one running thread that is not the test's.
TEST_F(PlatformTest, QueriesLiveOnTheQtThreadNotOnTheMainThread)
{
    auto first = platform->createQuery();
    auto second = platform->createQuery();
    auto* firstObject = dynamic_cast<QObject*>(first.get());
    auto* secondObject = dynamic_cast<QObject*>(second.get());
    ASSERT_TRUE(firstObject && secondObject);
    EXPECT_NE(firstObject->thread(), QThread::currentThread());
    EXPECT_EQ(firstObject->thread(), secondObject->thread());
    EXPECT_TRUE(firstObject->thread()->isRunning());
}

TEST_F(PlatformTest, TheProxyAuthenticatorIsMadeOnceAndShared)
{
    auto const first = platform->getProxyAuthenticator();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform->getProxyAuthenticator(), first);
    // Making a query does not replace the shared authenticator.
    auto query = platform->createQuery(); // uses the same one
    EXPECT_EQ(platform->getProxyAuthenticator(), first);
}

TEST_F(PlatformTest, AWebSocketAnswersProxiesWithTheProcesssAuthenticator)
{
    // Made first, the WebSocket brings the authenticator into being.
    auto const webSocket = platform->createWebSocket();
    // Credentials set on the WebSocket land in the authenticator that the platform hands out
    // afterwards.
    webSocket->setProxyCredentials(L"agent", L"s3cret");
    auto const authenticator = platform->getProxyAuthenticator();
    EXPECT_EQ(authenticator->username(), L"agent");
    EXPECT_EQ(authenticator->password(), L"s3cret");
}

TEST_F(PlatformTest, QtMessagesGoToTheQtPlatformLoggerWhileThePlatformExists)
{
    qWarning() << "while it exists";
    EXPECT_TRUE(log.has("QtPlatform", "warning", "[ default ] while it exists"));
    // Dropping the platform clears its logger and its instantiated flag, and Qt messages from then
    // on no longer reach the platform's log.
    platform.reset();
    EXPECT_EQ(QtPlatform::logger, nullptr);
    EXPECT_FALSE(QtPlatform::instantiated.load());
    qWarning() << "after it is gone";
    EXPECT_FALSE(log.has("QtPlatform", "warning", "after it is gone"));
}

TEST_F(PlatformTest, AStopRightAfterTheStartIsNotLost)
{
    // Each platform is dropped right after it is made, so a stop that hangs would stall this loop.
    for (int i = 0; i < 10; ++i) {
        platform.reset();
        platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    }
    EXPECT_TRUE(QtPlatform::instantiated.load());
}

TEST_F(PlatformTest, ResultsStillQueuedWhenThePlatformGoesAreDropped)
{
    backend::Server server;
    server.route("GET", "/", backend::Reply::text(200, "ok"));
    ASSERT_TRUE(server.start());
    Outcome outcome;
    auto query = newQuery(server.url("/"), outcome);
    query->execute();
    // waitForFinished returns once the reply has finished, while the result still waits as a task
    // for the scheduler.
    ASSERT_TRUE(query->waitForFinished(10000)); // its finished task is queued now

    // The query's handlers are still attached: only the platform drops the task.
    platform.reset();
    // Running the scheduler after the platform is gone delivers nothing.
    runFor(100ms);
    EXPECT_TRUE(outcome.events.empty());

    // Released after the Qt thread has ended, the query is deleted at once.
    bool deleted = false;
    QObject::connect(dynamic_cast<QObject*>(query.get()), &QObject::destroyed, [&deleted] { deleted = true; });
    // The destroyed signal must fire within reset(), since no event loop is left to run a deferred
    // deletion.
    query.reset();
    EXPECT_TRUE(deleted);
}

TEST_F(PlatformTest, ObjectsReleasedAfterThePlatformAreDeleted)
{
    auto socket = platform->createLocalSocket();
    auto server = platform->createLocalSocketServer("name");
    auto udp = platform->createUdpSocket();
    // Only the two local sockets are watched as QObjects, with connections made after the platform
    // is gone. The UDP socket is released too but not counted.
    std::vector<QObject*> objects = {dynamic_cast<QObject*>(socket.get()), dynamic_cast<QObject*>(server.get())};
    platform.reset();
    int deleted = 0;
    for (QObject* object : objects) {
        ASSERT_NE(object, nullptr);
        QObject::connect(object, &QObject::destroyed, [&deleted] { ++deleted; });
    }
    socket.reset();
    server.reset();
    udp.reset();
    EXPECT_EQ(deleted, 2);
}

TEST_F(PlatformTest, ProcessControllersRunTheirChildOnTheQtThread)
{
    const auto child = std::filesystem::path(HELMORA_BINARY_DIR) / "testing/process-child/process-test-child";
    const auto record = root / "record";
    auto controller = platform->createProcessController(IQtProcess::Attached, child.wstring(), root.path().wstring(),
                                                        {record.wstring(), L"wait"}, true);
    ASSERT_NE(controller, nullptr);
    controller->startProcess(true);
    // The test takes the record file's appearance as the sign that the child has started.
    EXPECT_TRUE(runUntil([&] { return std::filesystem::exists(record); })) << "the child never started";
    EXPECT_EQ(controller->getProcessState(), IQtProcess::Running);
    controller->overseeProcess(false);
    controller->terminateProcess();
    EXPECT_TRUE(runUntil([&] { return controller->getProcessState() == IQtProcess::NotRunning; }));
}
