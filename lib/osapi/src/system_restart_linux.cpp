#include "osapi/system_restart.h"

#include <unistd.h>

#include <string>

#include "console_command.h"

namespace osapi {
namespace {

class RestartCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "restart"; }
    std::string message(int status) const override
    {
        return "the restart request ended with status " + std::to_string(status);
    }
};

class SystemRestart final : public ISystemRestart {
public:
    explicit SystemRestart(SystemRestartSettings settings) : settings_(std::move(settings)) {}

    std::error_code restart() override
    {
        auto user = settings_.consoleUser ? settings_.consoleUser() : std::nullopt;
        if (user && user->uid != ::geteuid() && ::geteuid() != 0)
            user.reset(); // another user's process asks as itself
        return detail::runCommand({settings_.program.string(), "reboot"}, user, detail::Wait::ForExit,
                                  restartCategory());
    }

private:
    SystemRestartSettings settings_;
};

} // namespace

std::error_category const& restartCategory()
{
    static const RestartCategory category;
    return category;
}

SystemRestartSettings SystemRestartSettings::fromSystem()
{
    SystemRestartSettings settings;
    if (::access(settings.program.c_str(), X_OK) != 0 && ::access("/bin/systemctl", X_OK) == 0)
        settings.program = "/bin/systemctl";
    settings.consoleUser = [] { return createDesktopSession()->state().consoleUser; };
    return settings;
}

std::unique_ptr<ISystemRestart> createSystemRestart(SystemRestartSettings settings)
{
    return std::make_unique<SystemRestart>(std::move(settings));
}

} // namespace osapi
