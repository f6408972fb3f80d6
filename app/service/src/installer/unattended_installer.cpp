/*
 * Downloads an unattended-agent archive, checks it, installs its contents into the agent's folder,
 * then runs the installed daemon with a register switch. installUnattended checks the company id
 * and splits the argument text, then asks the downloader for the archive; the download's
 * completion calls install with the absolute archive path. install tests the archive, unpacks it
 * into a temporary folder beside it, checks the daemon there, moves everything into the
 * destination, checks the daemon again where it now lies, and runs it. Each outcome of these steps
 * goes to the caller's callback as a success flag and a message, which is empty on success.
 */
#include "service/installer/unattended_installer.h"

#include <stdlib.h>

#include <optional>
#include <vector>
#include <system_error>
#include <utility>

#include <gsl/util>

#include "archive/program.h"
#include "archive/unpacked.h"
#include "archive/zip.h"
#include "common/util/application_paths.h"
#include "common/util/safe_name.h"
#include "common/util/strings.h"
#include "downloader/downloader.h"
#include "osapi/system_root.h"

namespace corvale::service {

namespace fs = std::filesystem;

namespace {

constexpr char kBaseFolder[] = "/Library/Application Support/";
constexpr char kAgentFolder[] = "BrivantRemoteSupportUnattended";
constexpr char kAgentBundle[] = "BrivantRemoteSupportUnattended.app";
constexpr char kDaemon[] = "BrivantRemoteSupportUnattendedDaemon";
constexpr char kRegisterSwitch[] = "-regsvc";

// Used only for message text; a quote inside the path is not escaped.
std::string quoted(fs::path const& path)
{
    return "\"" + path.string() + "\"";
}

// Where the daemon sits in a bundle under folder:
// folder/BrivantRemoteSupportUnattended.app/Contents/MacOS/BrivantRemoteSupportUnattendedDaemon.
fs::path daemonIn(fs::path const& folder)
{
    return folder / kAgentBundle / "Contents" / "MacOS" / kDaemon;
}

using archive::exitText;
using archive::hasValidSignature;
using archive::keepWritableByOwnerOnly;
using archive::run;

// Moves every entry of `from` into `to`, replacing what is there under its
// name. Within one file system an entry moves at once; else it is copied.
bool moveEntries(fs::path const& from, fs::path const& to)
{
    std::error_code error;
    // The whole listing is read before anything moves, so renaming cannot disturb the iteration; a
    // listing error skips every move and makes the result false.
    std::vector<fs::path> entries;
    for (auto it = fs::directory_iterator(from, error); !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    for (auto const& entry : entries) {
        // The first failure stops the loop; entries moved before it stay in to.
        if (error)
            break;
        fs::path const target = to / entry.filename();
        std::error_code ignored;
        // symlink_status is used so that a link already at the target is removed itself rather
        // than the entry it points to.
        if (fs::symlink_status(target, ignored).type() != fs::file_type::not_found)
            fs::remove_all(target, error);
        if (!error)
            fs::rename(entry, target, error);
        // A rename across file systems fails with cross_device_link, so the entry is copied
        // instead, keeping links as links; the source stays behind for the caller to remove.
        if (error == std::errc::cross_device_link) {
            error.clear();
            fs::copy(entry, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        }
    }
    return !error;
}

// Whether the daemon inside `folder` is a regular file reached through real
// folders only: a link on the way, or as the daemon, could name any file of
// the machine, which would then run as this process's user.
bool daemonIsPlainFileIn(fs::path const& folder)
{
    std::error_code error;
    fs::path path = folder;
    // Each level is checked with symlink_status, so a link in place of the bundle, Contents or
    // MacOS folder fails the check instead of being followed.
    for (char const* part : {kAgentBundle, "Contents", "MacOS"}) {
        path /= part;
        if (fs::symlink_status(path, error).type() != fs::file_type::directory)
            return false;
    }
    // A failed lookup yields a type other than regular, so it also returns false.
    return fs::symlink_status(path / kDaemon, error).type() == fs::file_type::regular;
}

} // namespace

UnattendedInstaller::Folders UnattendedInstaller::Folders::standard()
{
    // Built from the application's main path and the system path of the base folder.
    return {common::util::getApplicationMainPath(), osapi::systemPath(kBaseFolder)};
}

UnattendedInstaller::UnattendedInstaller(std::unique_ptr<common::IDownloader> downloader, std::string const& companyId)
    : UnattendedInstaller(std::move(downloader), companyId, Folders::standard())
{
}

// Takes the folders explicitly; the two-argument constructor passes Folders::standard().
UnattendedInstaller::UnattendedInstaller(std::unique_ptr<common::IDownloader> downloader, std::string const& companyId,
                                         Folders folders)
    : downloader_(std::move(downloader)), companyId_(companyId), folders_(std::move(folders))
{
}

UnattendedInstaller::~UnattendedInstaller() = default;

void UnattendedInstaller::installUnattended(std::string const& url, std::string const& arguments, Callback callback)
{
    // The company id names a folder; the arguments become the daemon's.
    if (!common::util::isSafeNamePart(companyId_)) {
        // This message is shared with the failures to create the destination below.
        callback(false, "unable to create destionation folder");
        return;
    }
    auto split = common::util::trySplitArgumentsString(arguments);
    if (!split) {
        callback(false, "registration arguments are not a command line: " + arguments);
        return;
    }
    // Blanks only separate: a run of them, or one at either end, is no argument.
    std::erase(*split, std::string());
    // The lambda captures this, so the installer must outlive the download; the raw argument text
    // is kept beside the split list only for the failure message.
    downloader_->download(url, folders_.download,
                          [this, split = std::move(*split), arguments,
                           callback = std::move(callback)](bool success, fs::path const& archive) {
                              // An empty archive path counts as a failed download even when
                              // success is reported.
                              if (!success || archive.empty()) {
                                  callback(false, "Failed to download unattended installer");
                                  return;
                              }
                              install(fs::absolute(archive), split, arguments, callback);
                          });
}

void UnattendedInstaller::install(fs::path const& archive, std::vector<std::string> const& arguments,
                                  std::string const& argumentText, Callback const& callback) const
{
    // For example, with company id 42 the destination is base/BrivantRemoteSupportUnattended/42;
    // an empty id installs into the agent folder itself.
    fs::path destination = folders_.base / kAgentFolder;
    if (!companyId_.empty())
        destination /= companyId_;

    std::error_code error;
    auto code = archive::test(archive, error);
    // code is an optional exit code: no value means the test could not run and error says why, and
    // a value other than 0 is the test's own failure; both compare unequal to 0.
    if (code != 0) {
        callback(false, archive.string() + (code ? " test failed with exit code: " + std::to_string(*code)
                                                 : " could not be tested: " + error.message()));
        return;
    }

    // Unpacked beside the archive first: nothing reaches the agent's folder
    // before its daemon's signature is known to be good.
    auto const unpacked = archive::makeUnpackFolder(archive.parent_path(), "unattended");
    if (!unpacked) {
        callback(false, "unable to create destionation folder");
        return;
    }
    // Runs on every return below, so the temporary folder and any copies moveEntries left in it
    // are removed whether installation succeeds or fails.
    auto const removeUnpacked = gsl::finally([&] {
        std::error_code ignored;
        fs::remove_all(*unpacked, ignored);
    });
    // Only message text describing the unpack step.
    std::string const unpacking = quoted(archive) + " -d " + quoted(*unpacked);
    code = archive::unpack(archive, *unpacked, error);
    if (code != 0) {
        callback(false, unpacking + exitText(code, error));
        return;
    }
    if (!keepWritableByOwnerOnly(*unpacked)) {
        callback(false, unpacking + " unpacked files whose modes cannot be changed");
        return;
    }
    // The message names the daemon's path in the destination, not its temporary path.
    if (!daemonIsPlainFileIn(*unpacked)) {
        callback(false, quoted(daemonIn(destination)) + " is not a regular file inside the unpacked folder");
        return;
    }
    if (!hasValidSignature(daemonIn(*unpacked))) {
        callback(false, quoted(daemonIn(destination)) + " has no valid code signature");
        return;
    }

    auto const status = fs::status(destination, error);
    // A missing destination is not an error here, because it is created below; any other lookup
    // error stops the install.
    if (error && error != std::errc::no_such_file_or_directory) {
        callback(false, "unable to create destionation folder");
        return;
    }
    if (!fs::exists(status)) {
        error.clear();
        // A false result and a set error both count as failure.
        if (!fs::create_directories(destination, error) || error) {
            callback(false, "unable to create destionation folder");
            return;
        }
    }
    // Entries of the same name in the destination are replaced; other entries there are kept.
    if (!moveEntries(*unpacked, destination)) {
        callback(false, quoted(*unpacked) + " could not be moved to " + quoted(destination));
        return;
    }

    // Checked again where it runs.
    fs::path const daemon = daemonIn(destination);
    // Only message text; the daemon gets its arguments as the separate list built below.
    std::string const command = quoted(daemon) + " " + kRegisterSwitch + " " + argumentText;
    if (!daemonIsPlainFileIn(destination)) {
        callback(false, quoted(daemon) + " is not a regular file inside the unpacked folder");
        return;
    }
    if (!hasValidSignature(daemon)) {
        callback(false, quoted(daemon) + " has no valid code signature");
        return;
    }
    // For example, split arguments {"-a", "b"} become {"-regsvc", "-a", "b"}.
    std::vector<std::string> daemonArguments{kRegisterSwitch};
    daemonArguments.insert(daemonArguments.end(), arguments.begin(), arguments.end());
    // As with the test, a command that could not run and a nonzero exit code both fail.
    code = run(daemon, daemonArguments, error);
    if (code != 0) {
        callback(false, command + exitText(code, error));
        return;
    }
    callback(true, "");
}

} // namespace corvale::service
