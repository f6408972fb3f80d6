// A windowed role makes its QApplication first; the scheduler then runs on
// that application's loop instead of making one of its own.

#include <QApplication>

#include <gtest/gtest.h>

#include "scheduler_fixture.h"

TEST(WindowedMainLoop, TheSchedulerRunsOnTheRolesApplication)
{
    int argc = 1;
    char name[] = "windowed";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    SchedulerFixture fixture;
    auto scheduler = fixture.makeRealTimeScheduler();
    EXPECT_EQ(QCoreApplication::instance(), &application);

    auto queue = scheduler->getTaskQueue("Window");
    bool ranOnTheRolesApplication = false;
    queue->push([&](bool&, std::size_t) {
        ranOnTheRolesApplication = QCoreApplication::instance() == &application;
        scheduler->quit(4);
    });
    EXPECT_EQ(scheduler->run({}), 4);
    EXPECT_TRUE(ranOnTheRolesApplication);
}
