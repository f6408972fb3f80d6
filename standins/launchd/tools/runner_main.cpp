// launchd-runner: keeps the jobs that launchctl bootstraps (see launchd/runner.h).
#include "launchd/runner.h"

int main()
{
    return launchd::runJobRunner(launchd::runnerFiles(), launchd::runnerTimingsFromEnvironment());
}
