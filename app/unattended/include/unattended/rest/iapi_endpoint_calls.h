#pragma once
// The agent's REST client.
//
// Every request operation builds one HTTP request from the address and values
// the caller hands in, reads the reply into its record and hands the outcome
// to the handler given last. An operation that refuses its inputs logs why,
// returns false and never calls its handler. Otherwise the handler is called
// at most once, on the main thread, normally after the operation returned; a
// host the network platform's allow-list refuses fails at once, so the
// handler then runs, with the failure, before the operation returns true.
// Handlers of requests still in flight when the client is destroyed are
// never called.
//
// Values put into a path segment or a query (the PIN) are
// percent-encoded: they can never add a parameter or move the path.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "persistence/persist.h"
#include "unattended/wire/h7m_commands.h"
#include "unattended/wire/quenlo_commands.h"

namespace common {

// The health of one backend region as the health probe reported it; Unknown
// stands for a region the probe did not name.
enum class AwsRegionStatus : std::int32_t { Healthy = 0, Unhealthy = 1, Unknown = 2 };

} // namespace common

namespace corvale::unattended {

class IApiEndpointCalls {
public:
    // An agent version to install in place of the one the backend offers.
    struct BackupUpdate {
        std::string newVersion;
        std::string downloadUrl;

        template <class Archive>
        void Persist(Archive& archive)
        {
            archive& persistence::member("newVersion", newVersion) & persistence::member("downloadUrl", downloadUrl);
        }
    };

    // The reply of the region health probe.
    struct AwsRegionHealthResponse {
        // One entry per boolean member of the reply: true Healthy, false Unhealthy.
        std::map<std::string, common::AwsRegionStatus> regionStatuses;
        // By the agent version they replace.
        std::map<std::string, BackupUpdate> clientVersionOverrides;
    };

    using AppletDownloadParamHandler = std::function<void(bool success, h7mcommands::DownloadApplet const& params)>;
    using UnattendedUpdateParamsHandler =
        std::function<void(bool success, h7mcommands::UpdateYourself const& params)>;
    using RemoteExecutionUpdateParamsHandler =
        std::function<void(bool success, common::quenlocommands::RemoteExecutionUpdateParams const& params)>;
    using VaultEntriesHandler =
        std::function<void(bool success, std::vector<common::quenlocommands::VaultEntriesParams> const& entries)>;
    using AwsRegionHealthHandler = std::function<void(AwsRegionHealthResponse response)>;
    using ExternalFeatureModuleUpdateParamsHandler =
        std::function<void(bool success, common::quenlocommands::ExternalFeatureModuleUpdateParams const& params)>;
    using TextHandler = std::function<void(bool success, std::string const& text)>;
    using QuenloCustomerAttendedAppUpdateParamsHandler =
        std::function<void(bool success, common::quenlocommands::UpdateYourself const& params)>;

    virtual ~IApiEndpointCalls() = default;

    // GET <base>/Unattended/api/v1/GetAppletDownloadParam?[pincode=<PIN>&]platform=mac
    virtual bool requestAppletDownloadParam(std::string const& baseUrl, std::string const& pinCode,
                                            AppletDownloadParamHandler handler) = 0;
    // GET <base>/Unattended/api/v1/GetUnattendedUpdateParam?version=<version>&platform=mac;
    // an empty reply means no update: success with a default record.
    virtual bool requestUnattendedUpdateParams(std::string const& baseUrl, UnattendedUpdateParamsHandler handler) = 0;
    // GET <base>mac-x64/latest.json (nothing inserted after the base).
    virtual bool requestRemoteExecutionUpdateParams(std::string const& baseUrl,
                                                    RemoteExecutionUpdateParamsHandler handler) = 0;
    // GET <vault base>/entries for the environment ("prd", "dev", "poc",
    // "stg") and region ("eu" picks the EU production vault), with the access
    // token as bearer; transient failures are tried again until
    // `maxAttempts` requests were made in all.
    virtual bool requestVaultEntries(std::string const& environment, std::string const& region,
                                     std::string const& accessToken, VaultEntriesHandler handler,
                                     std::uint32_t maxAttempts) = 0;
    // GET the probe address as given; the handler hears only of a reply that
    // arrived (an unreadable one gives an empty response).
    virtual void checkAwsRegionHealth(std::string const& url, std::string const& thingName,
                                      AwsRegionHealthHandler handler) = 0;
    // GET <base>mac-x64/latest.json; failures are logged at most once a day.
    virtual bool requestExternalFeatureModuleUpdateParams(std::string const& baseUrl,
                                                          ExternalFeatureModuleUpdateParamsHandler handler) = 0;
    // GET <backend>/api/v1/Sessions/<PIN>/applet-params?platform=mac: the body as text.
    virtual bool requestRemoteControlSessionParameters(std::string const& backendUrl, std::string const& pinCode,
                                                       TextHandler handler) = 0;
    // GET <base>/applet/version?platform=Mac
    virtual bool requestQuenloCustomerAttendedAppUpdateParams(std::string const& baseUrl,
                                                              QuenloCustomerAttendedAppUpdateParamsHandler handler) = 0;
    // POST <base>/api/v1/deviceTouchToken with the device token as bearer:
    // the reply's "deviceTouchToken".
    virtual bool requestDeviceTouchToken(std::string const& baseUrl, std::string const& deviceToken,
                                         TextHandler handler) = 0;
};

} // namespace corvale::unattended
