// A child for the tests of child-process control.
//
//   process-test-child <record> [wait | exit:<code> | exit-after:<ms>:<code>]
//
// Appends "<pid> <working folder> <descriptors>" to <record> on every start,
// where <descriptors> lists the open descriptors above standard error ("-"
// for none), then waits for a signal, or ends with <code> at once or after
// <ms> milliseconds.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string openDescriptors()
{
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return "?";
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != own)
            list += (list.empty() ? "" : ",") + std::to_string(fd);
    }
    ::closedir(dir);
    return list.empty() ? "-" : list;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argc > 2 ? argv[2] : "wait";

    char cwd[PATH_MAX] = "?";
    if (!::getcwd(cwd, sizeof cwd))
        cwd[0] = '?', cwd[1] = '\0';
    const std::string line = std::to_string(::getpid()) + " " + cwd + " " + openDescriptors() + "\n";
    const int fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return 3;
    ::close(fd);

    if (mode.rfind("exit:", 0) == 0)
        return std::atoi(mode.c_str() + 5);
    if (mode.rfind("exit-after:", 0) == 0) {
        const char* rest = mode.c_str() + 11;
        char* end = nullptr;
        const long ms = std::strtol(rest, &end, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return end && *end == ':' ? std::atoi(end + 1) : 0;
    }
    for (;;)
        ::pause();
}
