// The task scheduler's main loop against a bare Qt event loop
// (bare_qt_loop_reference.cpp), on the main thread of this process.
//
//   build/lib/common/scheduler_benchmark   (scripts/bench runs it with the others)
//
// MainLoopIdle: the loop with nothing to do for HELMORA_BENCH_IDLE_SECONDS
// (5 by default). cpu_pct is the whole process's CPU in % of one core,
// wakeups_per_s how often the main thread woke. The scheduler's loop runs as a
// role's does: a component's queue, the console-user watch, the log manager.
//
// PostLatency: work handed to the idle loop from another thread (a task
// pushed onto a queue; for the bare loop, a queued call), from the hand-over
// until it runs: p50_us, p90_us.

#include <QCoreApplication>

#include "bench/process.h"
#include "common/application/session_id.h"
#include "common/taskscheduler/taskscheduler.h"
#include "loop_measure.h"

namespace {

// The process's scheduler (it makes the application object) with one
// component's queue.
struct MainLoop {
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<common::ITaskQueue> queue = scheduler->getTaskQueue("Benchmark");

    void run() { scheduler->run({}); }
    void quit() { scheduler->quit(0); }
};

MainLoop& mainLoop()
{
    static MainLoop loop;
    return loop;
}

void MainLoopIdleProject(benchmark::State& state)
{
    auto& loop = mainLoop();
    loopbench::measureIdle(state, [&] { loop.run(); }, [&] { loop.quit(); });
}

void PostLatencyProject(benchmark::State& state)
{
    auto& loop = mainLoop();
    loopbench::measurePosting(state, [&] { loop.run(); }, [&] { loop.quit(); }, [&](std::function<void()> work) {
        loop.queue->push([work = std::move(work)](bool&, std::size_t) { work(); });
    });
}

} // namespace

BENCHMARK(MainLoopIdleProject)->Name("MainLoopIdle/project")->Iterations(1)->UseRealTime();
BENCHMARK(PostLatencyProject)->Name("PostLatency/project")->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    bench::prepareProcess("scheduler_benchmark");
    mainLoop(); // the application object, before the bare loop needs it
    return bench::runBenchmarks(argc, argv);
}
