// A job for the tests. Usage: launchd-test-job <record-file> [ignore-term|exit]
// Appends "<pid> <uid> <working folder> <daemon>" to the record file on every
// start (<daemon>: 1 when the job sees itself as a root daemon launchd
// started, else 0), then waits for a signal ("ignore-term": survives SIGTERM;
// "exit": ends at once).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "osapi/launch_origin.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "ignore-term")
        ::signal(SIGTERM, SIG_IGN);

    char cwd[PATH_MAX] = "?";
    if (!::getcwd(cwd, sizeof cwd))
        std::strcpy(cwd, "?");
    const std::string line = std::to_string(::getpid()) + " " + std::to_string(::getuid()) + " " + cwd + " " +
                             (osapi::systemLaunchOrigin().startedByLaunchdAsRoot() ? "1" : "0") + "\n";
    const int fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return 1;
    ::close(fd);

    if (mode == "exit")
        return 0;
    for (;;)
        ::pause();
}
