// The reference for the main-loop benchmark: a bare Qt event loop on the
// main thread, with nothing of ours on it.

#include <QCoreApplication>
#include <QObject>

#include "loop_measure.h"

namespace {

void run()
{
    QCoreApplication::exec();
}

void quit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void MainLoopIdleRaw(benchmark::State& state)
{
    loopbench::measureIdle(state, run, quit);
}

void PostLatencyRaw(benchmark::State& state)
{
    loopbench::measurePosting(state, run, quit, [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    });
}

} // namespace

BENCHMARK(MainLoopIdleRaw)->Name("MainLoopIdle/raw")->Iterations(1)->UseRealTime();
BENCHMARK(PostLatencyRaw)->Name("PostLatency/raw")->Iterations(1)->UseRealTime();
