#pragma once
// The session REST calls over the network platform's one-shot HTTP queries.
//
// Each operation is one GET; the addresses are the texts given, filled in as
// they are, except that a session id or PIN is percent-encoded, so that it
// can never add a parameter or move the path (a base URL ending in "/" gives
// a double slash):
//   requestSessionBackendHostAddress   <base>/api/v1/sessions/<session id>/host
//   requestSessionParameters           <base>/api/v1/sessions/<PIN>/applet-params?platform=mac
//   checkForNewVersion                 <generator>/leavebehind-mac-latest.json
//   downloadNewVersion                 the URL as given
//   requestAppletDownloadParam         <base>/Unattended/api/v1/GetAppletDownloadParam?[pincode=<PIN>&]platform=mac
//   requestLegacySessionParameters     the URL as given
// A network, HTTP or allow-list failure answers with failure and an empty
// result; a reply record that does not read answers with failure and the
// record as far as it was read. A PIN never reaches a log line: it is shown
// as "$$$" in the addresses logged here and by the query itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "qtplatform/ihttp_query.h"
#include "service/session/isession_api_endpoint_calls.h"

class IQtNetworkPlugin;

namespace common {
class ILogger;
}

namespace corvale::service {

class SessionApiEndpointCalls final : public ISessionApiEndpointCalls {
public:
    // `platform` must outlive the object.
    SessionApiEndpointCalls(IQtNetworkPlugin const& platform, std::unique_ptr<common::ILogger> logger);
    // Drops the calls in flight: their callbacks never run.
    ~SessionApiEndpointCalls() override;
    SessionApiEndpointCalls(SessionApiEndpointCalls const&) = delete;
    SessionApiEndpointCalls& operator=(SessionApiEndpointCalls const&) = delete;

    bool requestSessionBackendHostAddress(std::string const& baseUrl, std::string const& sessionId,
                                          HostAddressCallback callback) override;
    bool requestSessionParameters(std::string const& baseUrl, std::string const& pinCode,
                                  TextCallback callback) override;
    bool checkForNewVersion(std::string const& appletGeneratorUrl, NewVersionCallback callback) override;
    bool downloadNewVersion(std::string const& downloadUrl, BytesCallback callback) override;
    bool requestAppletDownloadParam(std::string const& baseUrl, std::string const& pinCode,
                                    DownloadAppletCallback callback) override;
    bool requestLegacySessionParameters(std::string const& url, TextCallback callback) override;

private:
    // Sends a GET to `url`. On an error, `onError` answers the caller; when
    // the reply has come, `onReply` reads it from the query.
    void get(std::string const& url, std::string const& loggedUrl, std::function<void()> onError,
             std::function<void(IHttpQuery const&)> onReply);

    std::unique_ptr<common::ILogger> logger_;
    IQtNetworkPlugin const& platform_;
    std::map<std::int32_t, IHttpQuery::Ptr> pendingQueries_;
    std::int32_t nextRequestNumber_ = 0;
};

} // namespace corvale::service
