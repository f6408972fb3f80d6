#pragma once
// The agent's REST client over the network platform's HTTP queries.
//
// Addresses are the caller's base with the call's path appended as given
// (iapi_endpoint_calls.h): nothing is inserted after a base but what the
// path shows, so a base ending in "/" gives a double slash there. PINs are
// percent-encoded, and show as "$$$" in every logged address, the query's
// own lines included; tokens travel only in headers, which are never logged.
//
// Failures of the network or an HTTP error status answer with failure and
// an empty value; a reply that does not read answers with failure and the
// record as far as it was read. Only the vault request is tried again, after
// 1 s, 2 s, ... for transient failures (a time-out, a network failure, 404,
// 500 and other server errors).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "qtplatform/ihttp_query.h"
#include "unattended/rest/iapi_endpoint_calls.h"

class IQtNetworkPlugin;

namespace common {
class ILogger;
class ITaskQueue;
} // namespace common

namespace corvale::unattended {

class ApiEndpointCalls final : public IApiEndpointCalls {
public:
    // `plugin` must outlive the object; `queue` runs the vault's retries.
    ApiEndpointCalls(IQtNetworkPlugin const& plugin, std::unique_ptr<common::ITaskQueue> queue,
                     std::unique_ptr<common::ILogger> logger);
    // Drops the retries waiting and the requests in flight: no handler runs
    // after this.
    ~ApiEndpointCalls() override;
    ApiEndpointCalls(ApiEndpointCalls const&) = delete;
    ApiEndpointCalls& operator=(ApiEndpointCalls const&) = delete;

    bool requestAppletDownloadParam(std::string const& baseUrl, std::string const& pinCode,
                                    AppletDownloadParamHandler handler) override;
    bool requestUnattendedUpdateParams(std::string const& baseUrl, UnattendedUpdateParamsHandler handler) override;
    bool requestRemoteExecutionUpdateParams(std::string const& baseUrl,
                                            RemoteExecutionUpdateParamsHandler handler) override;
    bool requestVaultEntries(std::string const& environment, std::string const& region,
                             std::string const& accessToken, VaultEntriesHandler handler,
                             std::uint32_t maxAttempts) override;
    void checkAwsRegionHealth(std::string const& url, std::string const& thingName,
                              AwsRegionHealthHandler handler) override;
    bool requestExternalFeatureModuleUpdateParams(std::string const& baseUrl,
                                                  ExternalFeatureModuleUpdateParamsHandler handler) override;
    bool requestRemoteControlSessionParameters(std::string const& backendUrl, std::string const& pinCode,
                                               TextHandler handler) override;
    bool requestQuenloCustomerAttendedAppUpdateParams(std::string const& baseUrl,
                                                      QuenloCustomerAttendedAppUpdateParamsHandler handler) override;
    bool requestDeviceTouchToken(std::string const& baseUrl, std::string const& deviceToken,
                                 TextHandler handler) override;

private:
    // One request as the cycle issues it.
    struct Request {
        std::string url;
        std::string loggedUrl; // the URL with its PIN masked
        IHttpQuery::Operation operation = IHttpQuery::GET;
        std::vector<std::pair<std::string, std::string>> headers{};
        bool quietReplyErrors = false;
    };

    // Issues the request under the next id. `onError` hears of a failure
    // (and the query stays until it finished); `onReply` reads the reply of
    // a request that succeeded.
    void issue(Request const& request, std::function<void(IHttpQuery::Error)> onError,
               std::function<void(IHttpQuery const&)> onReply);
    bool requestVaultEntriesImpl(std::string const& environment, std::string const& region,
                                 std::string const& accessToken, VaultEntriesHandler handler,
                                 std::uint32_t maxAttempts, std::uint32_t attempt);

    std::unique_ptr<common::ILogger> logger_;
    IQtNetworkPlugin const& networkPlugin_;
    std::map<std::int32_t, IHttpQuery::Ptr> pendingQueries_;
    std::int32_t nextRequestId_ = 0;
    std::unique_ptr<common::ITaskQueue> taskQueue_;
};

} // namespace corvale::unattended
