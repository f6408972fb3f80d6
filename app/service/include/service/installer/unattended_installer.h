#pragma once
// Installs the unattended agent when the technician asks for it.
//
// The agent's zip archive is downloaded into the download folder (the folder
// that holds the application), tested with "unzip -t" and, when its listing
// keeps every entry inside (archive/zip.h), unpacked into a fresh folder
// beside it. Only when the unpacked daemon,
//   BrivantRemoteSupportUnattended.app/Contents/MacOS/BrivantRemoteSupportUnattendedDaemon,
// carries a valid code signature of an accepted signer
// (common/util/file_security.h) does the agent move into its folder
//   <base>/BrivantRemoteSupportUnattended/<company id>
// (what it brings replaces what is there under the same names; nothing of it
// stays writable by group or others), and the
// daemon, checked once more there, runs with "-regsvc" and the backend's
// arguments to register itself. Every program runs from an argument vector,
// never through a shell; the backend's argument text is split as a command
// line is (common/util/strings.h), where blanks only separate arguments. A company id that is not a plain name part
// ("unable to create destionation folder") or an argument text that does not
// split is refused before anything is downloaded.
//
// Every step runs on the main thread, which waits for each program. The
// callback says success, or what failed:
//   "registration arguments are not a command line: " <arguments>
//   "Failed to download unattended installer"
//   <archive> " test failed with exit code: " <code>
//   "unable to create destionation folder"
//   "\"<archive>\" -d \"<unpack folder>\" failed with exit code: " <code>
//   "\"<archive>\" -d \"<unpack folder>\" refused: " <the listing's fault>
//   "\"<daemon>\" has no valid code signature"
//   "\"<unpack folder>\" could not be moved to \"<agent folder>\""
//   "\"<daemon>\" -regsvc <arguments> failed with exit code: " <code>
// The downloaded archive stays; the unpack folder goes whatever the outcome.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/installer/iunattended_installer.h"

namespace common {
class IDownloader;
}

namespace corvale::service {

class UnattendedInstaller final : public IUnattendedInstaller {
public:
    struct Folders {
        std::filesystem::path download; // where the archive is downloaded and unpacked first
        std::filesystem::path base;     // the folder that holds the agent's folder

        // The folder that holds the application, and "/Library/Application
        // Support/" under the system root.
        static Folders standard();
    };

    UnattendedInstaller(std::unique_ptr<common::IDownloader> downloader, std::string const& companyId);
    UnattendedInstaller(std::unique_ptr<common::IDownloader> downloader, std::string const& companyId,
                        Folders folders);
    ~UnattendedInstaller() override;

    void installUnattended(std::string const& url, std::string const& arguments, Callback callback) override;

private:
    void install(std::filesystem::path const& archive, std::vector<std::string> const& arguments,
                 std::string const& argumentText, Callback const& callback) const;

    std::unique_ptr<common::IDownloader> downloader_;
    std::string companyId_;
    Folders folders_;
};

} // namespace corvale::service
