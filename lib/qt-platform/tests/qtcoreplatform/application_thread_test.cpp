// The platform's Qt thread: a worker with an event loop of its own, attached
// to the application object made on the main thread.

#include "qtcoreplatform/application_thread.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "fixtures/child_process.h"

using namespace std::chrono_literals;

TEST(ApplicationThread, RunsALoopOfItsOwnBesideTheMainThreadsApplication)
{
    auto* const application = QCoreApplication::instance();
    ASSERT_NE(application, nullptr);
    ApplicationThread worker(std::type_identity<QCoreApplication>{});

    EXPECT_EQ(QCoreApplication::instance(), application); // attached, not a second one
    ASSERT_NE(worker.thread(), nullptr);
    EXPECT_NE(worker.thread(), QThread::currentThread());
    EXPECT_NE(worker.thread(), application->thread());

    // An object moved there is served there.
    QObject object;
    object.moveToThread(worker.thread());
    std::atomic<QThread*> ranOn = nullptr;
    QMetaObject::invokeMethod(&object, [&] { ranOn = QThread::currentThread(); }, Qt::QueuedConnection);
    fixtures::eventually([&] { return ranOn != nullptr; }, 5s);
    EXPECT_EQ(ranOn.load(), worker.thread());
    worker.join();
}

TEST(ApplicationThread, ABlockingCallFromTheMainThreadRunsOnTheWorkerAndReturns)
{
    ApplicationThread worker(std::type_identity<QCoreApplication>{});
    QThread* ranOn = nullptr;
    EXPECT_TRUE(worker.callBlocking([&] { ranOn = QThread::currentThread(); }));
    EXPECT_EQ(ranOn, worker.thread());
}

TEST(ApplicationThread, ABlockingCallOnTheWorkerItselfIsRefused)
{
    ApplicationThread worker(std::type_identity<QCoreApplication>{});
    bool nestedRan = false;
    bool nestedAccepted = true;
    ASSERT_TRUE(worker.callBlocking([&] { nestedAccepted = worker.callBlocking([&] { nestedRan = true; }); }));
    EXPECT_FALSE(nestedAccepted);
    EXPECT_FALSE(nestedRan);
}

TEST(ApplicationThread, AStopRightAfterTheStartIsNotLost)
{
    for (int i = 0; i < 50; ++i) {
        ApplicationThread worker(std::type_identity<QCoreApplication>{});
        worker.join(); // would hang if the loop missed it
        EXPECT_FALSE(worker.isRunning());
    }
}

TEST(ApplicationThread, AStopThatFindsTheWorkerAwakeIsSafe)
{
    // The worker is busy when join() hands over its quit, so it takes the
    // quit up at once and may end before join() has woken it; it must not
    // take its event dispatcher away while join() still reaches for it. The
    // window is narrow: repeated stops are what can show it.
    for (int i = 0; i < 300; ++i) {
        ApplicationThread worker(std::type_identity<QCoreApplication>{});
        std::atomic<bool> busy = false;
        std::atomic<bool> finish = false;
        ASSERT_TRUE(worker.post([&] {
            busy = true;
            while (!finish)
                std::this_thread::yield();
        }));
        while (!busy)
            std::this_thread::yield();
        finish = true;
        worker.join();
        EXPECT_FALSE(worker.isRunning());
    }
}

TEST(ApplicationThread, AfterJoinNoCallIsTakenAndPendingDeletionsHaveRun)
{
    ApplicationThread worker(std::type_identity<QCoreApplication>{});
    auto* object = new QObject;
    std::atomic<QThread*> deletedOn = nullptr;
    QObject::connect(object, &QObject::destroyed, [&] { deletedOn = QThread::currentThread(); });
    object->moveToThread(worker.thread());
    QThread* const workerThread = worker.thread();
    // Keep the loop busy so that the deletion is still pending when join() asks it to end.
    worker.post([] { std::this_thread::sleep_for(50ms); });
    object->deleteLater();
    worker.join();

    EXPECT_EQ(deletedOn.load(), workerThread);
    bool ran = false;
    EXPECT_FALSE(worker.callBlocking([&] { ran = true; }));
    EXPECT_FALSE(worker.post([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(ApplicationThread, TheFactoryIsNotUsedWhenTheProcessHasAnApplication)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    bool called = false;
    ApplicationThread worker([&](int&, char**) -> QCoreApplication* {
        called = true;
        throw std::runtime_error("no");
    });
    EXPECT_FALSE(called);
}
