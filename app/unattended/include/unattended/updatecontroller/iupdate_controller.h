#pragma once
// The agent's update controller as its session controller drives it: fetch
// the archive of a new version, hold its state through the update flow, put
// the new bundle in place.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvale::unattended {

class IUpdateController {
public:
    // Stored for the update flow; only isUpdateInProgress() reads it.
    enum class UpdateStatus : std::int32_t {
        Idle = 0,
        Downloading = 1,
        Downloaded = 2,
        Installing = 3,
    };

    virtual ~IUpdateController() = default;

    // Downloads the archive of `version` from `url`; `done` runs once with
    // the outcome, on the main thread.
    virtual void downloadUpdate(std::string const& url, std::string const& version,
                                std::function<void(bool)> done) = 0;
    // Installs the downloaded version; `done` runs once, before this returns.
    // `serviceName`, `useLegacyUpdate` and `arguments` mean nothing here.
    virtual void installUpdate(std::wstring const& serviceName, bool useLegacyUpdate,
                               std::function<void(bool)> done, std::vector<std::wstring> const& arguments) = 0;
    // A downloaded version waits to be installed.
    virtual bool isUpdateAvailable() = 0;
    // The status is Downloading, Downloaded or Installing.
    virtual bool isUpdateInProgress() const = 0;
    // The downloaded archive's full path.
    virtual std::string getFileWithFullPath() = 0;
    virtual std::string getAvailableUpdateVersion() const = 0;
    virtual void setUpdateStatus(UpdateStatus status) = 0;
    virtual UpdateStatus getUpdateStatus() = 0;
    // The version the flow works on.
    virtual void setUpdateVersion(std::string version) = 0;
    virtual std::string getUpdateVersion() = 0;
    virtual bool isUpdateAllowed() const { return true; }
    // The folder archives are downloaded into.
    virtual std::string selectSuitableFolder(std::string const& hint) const = 0;
};

// What the update flow accepts before it downloads anything, on every road
// (the periodic check, the backend's command, the backup offer):
// - a version names the folder the update is unpacked into, so only one of
//   ASCII letters, digits, '.', '_' and '-' that is not "." or "..";
bool isFolderSafeVersion(std::string const& version);
// - archives come only from https addresses, so that only the authenticated
//   backend chooses what is installed.
bool isUpdateArchiveAddress(std::string const& url);

} // namespace corvale::unattended
