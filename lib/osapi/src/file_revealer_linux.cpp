/*
 * Opens the folder that holds a file in a configured program, launched detached as the current
 * console user. By default the user is read from a fresh desktop session.
 */
#include "osapi/file_revealer.h"

#include <unistd.h>

#include "console_command.h"

namespace osapi {
namespace {

class FileRevealer final : public IFileRevealer {
public:
    explicit FileRevealer(FileRevealerSettings settings) : settings_(std::move(settings)) {}

    std::error_code revealFile(std::filesystem::path const& file) override
    {
        if (!file.is_absolute())
            return std::make_error_code(std::errc::invalid_argument);
        // Normalised first, so /a/b/../c.txt opens /a.
        const auto folder = file.lexically_normal().parent_path();
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            return std::make_error_code(std::errc::no_such_file_or_directory);
        // No callback, or nobody at the console, gives no_such_device_or_address.
        const auto user = settings_.consoleUser ? settings_.consoleUser() : std::nullopt;
        if (!user)
            return std::make_error_code(std::errc::no_such_device_or_address);
        // Starting the program as another user needs root.
        if (user->uid != ::geteuid() && ::geteuid() != 0)
            return std::make_error_code(std::errc::operation_not_permitted);
        return detail::runCommand({settings_.program.string(), folder.string()}, user, detail::Wait::Detached,
                                  std::generic_category());
    }

private:
    FileRevealerSettings settings_;
};

} // namespace

FileRevealerSettings FileRevealerSettings::fromSystem()
{
    FileRevealerSettings settings;
    // A new session object is made on each call, read once and dropped.
    settings.consoleUser = [] { return createDesktopSession()->state().consoleUser; };
    return settings;
}

std::unique_ptr<IFileRevealer> createFileRevealer(FileRevealerSettings settings)
{
    return std::make_unique<FileRevealer>(std::move(settings));
}

} // namespace osapi
