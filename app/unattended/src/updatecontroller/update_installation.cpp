// Putting a downloaded version in place of the installed bundle.
#include <fmt/format.h>

#include "archive/program.h"
#include "archive/unpacked.h"
#include "archive/zip.h"
#include "common/logging/ilogger.h"
#include "common/metrics/tags.h"
#include "common/util/file_security.h"
#include "unattended/updatecontroller/unattended_update_controller.h"

namespace corvale::unattended {

namespace fs = std::filesystem;

namespace {

constexpr char kBundle[] = "BrivantRemoteSupportUnattended.app";
constexpr char kOldFolder[] = "old";
constexpr unsigned kUpdaterVersion = 1;

// How the unpacking reads in a failure text: the tool's command line.
std::string unpackCommand(fs::path const& archive, fs::path const& folder)
{
    return "unzip -q -o '" + archive.string() + "' -d '" + folder.string() + "'";
}

} // namespace

void UnattendedUpdateController::installUpdate(std::wstring const&, bool, std::function<void(bool)> done,
                                               std::vector<std::wstring> const&)
{
    collectUnattendedMetric(common::metrics::Tag::Unattended::UnattendedUpdateInstallStarting, availableUpdateVersion_,
                            kUpdaterVersion, "");
    fs::path const oldFolder = installRoot_ / kOldFolder;
    // A version that names no folder of its own inside the install root
    // ("", "..", "a/b") is refused before anything is made, and nothing is
    // removed in its name.
    if (!isFolderSafeVersion(availableUpdateVersion_)) {
        finishInstall(false,
                      "Cannot create unzip folder: " +
                          common::formatErrorCode(std::make_error_code(std::errc::invalid_argument)),
                      {}, oldFolder, done);
        return;
    }
    fs::path const unpackFolder = installRoot_ / availableUpdateVersion_;
    std::string const error = install(unpackFolder, oldFolder);
    finishInstall(error.empty(), error, unpackFolder, oldFolder, done);
}

std::string UnattendedUpdateController::install(fs::path const& unpackFolder, fs::path const& oldFolder) const
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(unpackFolder, error))) {
        if (auto const made = fileOperations_->makeFolder(unpackFolder, 0755))
            return "Cannot create unzip folder: " + common::formatErrorCode(made);
    }
    if (!fs::exists(fs::symlink_status(oldFolder, error))) {
        if (auto const made = fileOperations_->makeFolder(oldFolder, 0755))
            return "Cannot create old folder: " + common::formatErrorCode(made);
    }

    fs::path const archive = fileWithFullPath_;
    auto code = archive::test(archive, error);
    if (code == 0 && (error = archive::checkListing(archive)))
        code = std::nullopt;
    if (code != 0) {
        logger_.error("Broken archive {}, exitCode: {}", archive.string(),
                      code ? std::to_string(*code) : error.message());
        return "Broken archive";
    }
    // A root process leaves nothing it installs writable by others.
    code = archive::unpack(archive, unpackFolder, error);
    if (code == 0 && !archive::keepWritableByOwnerOnly(unpackFolder)) {
        code = std::nullopt;
        error = std::make_error_code(std::errc::operation_not_permitted);
    }
    if (code != 0)
        return "`" + unpackCommand(archive, unpackFolder) + "`" + archive::exitText(code, error);

    if (!fileSecurityValidator_->validateFileSecurity(boost::filesystem::path((unpackFolder / kBundle).string())))
        return "update verification failed, because of an invalid signature";

    // The installed bundle is never moved away before the new one is in its
    // place: whenever the process is killed, launchd's job and the
    // companions' programs find a whole bundle. The new bundle's files are
    // on the disk first, so that the swap never outlives their content.
    fs::path const arriving = oldFolder / kBundle;
    if (auto const flushed = fileOperations_->flush(unpackFolder / kBundle))
        return flushed.message();
    if (auto const moved = fileOperations_->rename(unpackFolder / kBundle, arriving))
        return moved.message();
    if (auto const swapped = fileOperations_->exchange(arriving, installRoot_ / kBundle))
        return swapped.message();
    return {};
}

void UnattendedUpdateController::finishInstall(bool ok, std::string const& error, fs::path const& unpackFolder,
                                               fs::path const& oldFolder, std::function<void(bool)> const& done)
{
    if (!ok)
        collectUnattendedMetric(common::metrics::Tag::Unattended::UnattendedUpdateInstallFailed,
                                availableUpdateVersion_, kUpdaterVersion, error);
    availableUpdateVersion_.clear();
    fileWithFullPath_.clear();
    if (!unpackFolder.empty()) {
        if (auto const removed = fileOperations_->removeAll(unpackFolder))
            logger_.error("Remove unzip folder failed. Error: {}", removed.message());
    }
    if (auto const removed = fileOperations_->removeAll(oldFolder))
        logger_.error("Remove old folder failed. Error: {}", removed.message());
    done(ok);
}

} // namespace corvale::unattended
