#pragma once
// Showing a file in the file browser of the user at the console: the folder
// that holds it opens there. As the URL opener does (url_opener.h), the
// desktop's opener runs from an argument vector, never through a shell, as
// the console user, detached; with nobody at the console, or for a process
// of another user, nothing is opened.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "osapi/desktop_session.h"

namespace osapi {

class IFileRevealer {
public:
    virtual ~IFileRevealer() = default;

    // Opens the folder holding `file`. std::errc::invalid_argument for a
    // relative path, std::errc::no_such_file_or_directory when that folder
    // is not there, std::errc::no_such_device_or_address with nobody at the
    // console, std::errc::operation_not_permitted when this process may not
    // act for the console user, otherwise the error of starting the opener.
    virtual std::error_code revealFile(std::filesystem::path const& file) = 0;
};

struct FileRevealerSettings {
    std::filesystem::path program = "/usr/bin/xdg-open";
    // The user at the console; empty for nobody.
    std::function<std::optional<ConsoleUser>()> consoleUser;

    // xdg-open and the machine's desktop session.
    static FileRevealerSettings fromSystem();
};

std::unique_ptr<IFileRevealer> createFileRevealer(FileRevealerSettings settings);

} // namespace osapi
