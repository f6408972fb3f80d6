#pragma once
// The session REST calls of the attended service.
//
// Every call takes its callback last and returns whether the query was sent.
// When the arguments are refused it returns false and never calls back;
// otherwise the callback runs exactly once, on the main thread, unless the
// object is destroyed first.

#include <functional>
#include <string>
#include <vector>

#include "service/session/session_api_records.h"

namespace corvale::service {

class ISessionApiEndpointCalls {
public:
    using HostAddressCallback =
        std::function<void(bool success, common::quenlocommands::SessionBackendHostAddress address)>;
    using NewVersionCallback = std::function<void(bool success, common::quenlocommands::NewVersion const& newVersion)>;
    using DownloadAppletCallback =
        std::function<void(bool success, common::legacycommands::DownloadApplet const& downloadApplet)>;
    using TextCallback = std::function<void(bool success, std::string const& response)>;
    // The receiver may take the bytes over.
    using BytesCallback = std::function<void(bool success, std::vector<unsigned char>& response)>;

    virtual ~ISessionApiEndpointCalls() = default;

    virtual bool requestSessionBackendHostAddress(std::string const& baseUrl, std::string const& sessionId,
                                                  HostAddressCallback callback) = 0;
    virtual bool requestSessionParameters(std::string const& baseUrl, std::string const& pinCode,
                                          TextCallback callback) = 0;
    virtual bool checkForNewVersion(std::string const& appletGeneratorUrl, NewVersionCallback callback) = 0;
    virtual bool downloadNewVersion(std::string const& downloadUrl, BytesCallback callback) = 0;
    virtual bool requestAppletDownloadParam(std::string const& baseUrl, std::string const& pinCode,
                                            DownloadAppletCallback callback) = 0;
    virtual bool requestLegacySessionParameters(std::string const& url, TextCallback callback) = 0;
};

} // namespace corvale::service
