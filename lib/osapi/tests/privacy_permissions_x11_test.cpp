// The permission checks against real X servers: the shared test display, one
// of the test's own without XTEST, and a display nobody serves.
#include "osapi/privacy_permissions.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using osapi::PrivacyPermission;

extern char** environ;

namespace {

// An Xvfb of the test's own with some extensions switched off; it picks a
// free display number and tells it on a pipe.
class OwnXvfb {
public:
    explicit OwnXvfb(std::vector<std::string> const& disabledExtensions)
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> arguments{"Xvfb", "-displayfd", std::to_string(pipe[1]), "-nolisten", "tcp",
                                           "-screen", "0", "640x480x24"};
        for (auto const& name : disabledExtensions)
            arguments.insert(arguments.end(), {"-extension", name});
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        std::string number;
        char c;
        while (spawned == 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        if (spawned != 0 || number.empty())
            throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
    }

    ~OwnXvfb()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    std::string const& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

osapi::PrivacyPermissionSettings on(std::optional<std::string> display)
{
    return {std::move(display), {}};
}

} // namespace

TEST(PrivacyPermissionsDisplay, TheTestDisplayGrantsBoth)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display);
    EXPECT_TRUE(osapi::isPermissionGranted(PrivacyPermission::ScreenRecording, on(display)));
    EXPECT_TRUE(osapi::isPermissionGranted(PrivacyPermission::Accessibility, on(display)));
}

TEST(PrivacyPermissionsDisplay, WithoutXtestInputCannotBePosted)
{
    const OwnXvfb server({"XTEST"});
    EXPECT_TRUE(osapi::isPermissionGranted(PrivacyPermission::ScreenRecording, on(server.display())));
    EXPECT_FALSE(osapi::isPermissionGranted(PrivacyPermission::Accessibility, on(server.display())));
}

TEST(PrivacyPermissionsDisplay, WithoutADisplayNothingIsGranted)
{
    for (auto const& display : std::vector<std::optional<std::string>>{std::nullopt, ":9999", "nonsense"}) {
        EXPECT_FALSE(osapi::isPermissionGranted(PrivacyPermission::ScreenRecording, on(display)));
        EXPECT_FALSE(osapi::isPermissionGranted(PrivacyPermission::Accessibility, on(display)));
    }
}
