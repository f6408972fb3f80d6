/*
 * Builds the backend's request addresses, sends each request as a GET query from the platform, and
 * hands the replies to the caller's callbacks. Each request method returns false without sending
 * anything when a needed input is empty, and true once its query is issued. get numbers the query,
 * stores it in pendingQueries_ until its finished handler runs, and gives it a second address for
 * logging, so that PINs show masked. Replies are either passed on as text or bytes, or parsed from
 * JSON into a record by recordReader, which reports a bad parse as failure.
 */
#include "service/session/session_api_endpoint_calls.h"

#include <utility>

#include <fmt/format.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "persistence/json_persistence.h"
#include "qtplatform/iqt_platform.h"

namespace corvale::service {

namespace {

constexpr char kSessionsPath[] = "api/v1/sessions";
constexpr char kAppletDownloadParamPath[] = "Unattended/api/v1/GetAppletDownloadParam";
// Both platform strings are "mac".
constexpr char PlatformStringForSessionParameters[] = "mac";
constexpr char PlatformString[] = "mac";
// How a PIN shows in a logged address.
constexpr char kMaskedPin[] = "$$$";

std::string appletParamsUrl(std::string const& baseUrl, std::string const& pinCode)
{
    // For base address B and PIN 1234 this gives
    // B/api/v1/sessions/1234/applet-params?platform=mac.
    return fmt::format("{}/{}/{}/applet-params?platform={}", baseUrl, kSessionsPath, pinCode,
                       PlatformStringForSessionParameters);
}

std::string appletDownloadParamUrl(std::string const& baseUrl, std::string const& pinCode)
{
    // With base B and PIN 1234 this gives
    // B/Unattended/api/v1/GetAppletDownloadParam?pincode=1234&platform=mac; with an empty PIN the
    // pincode parameter is left out.
    return baseUrl + "/" + kAppletDownloadParamPath + "?" + (pinCode.empty() ? "" : "pincode=" + pinCode + "&") +
           "platform=" + PlatformString;
}

// Reads a reply into its record and answers with it: a record that does not
// read is a failure (logged as "<operation> failed with bad response"),
// passed on as far as it was read.
template <class Record, class Callback>
std::function<void(IHttpQuery const&)> recordReader(common::ILogger& logger, char const* operation, Callback callback)
{
    // The logger is held by reference, so it must outlive every pending query; the callback gets
    // the record even after a bad parse.
    return [&logger, operation, callback = std::move(callback)](IHttpQuery const& query) {
        Record record;
        std::string const& response = query.getStringResponse();
        bool const good = persistence::json_deserialize(response, record);
        if (!good)
            logger.error("%s failed with bad response: '%s'", operation, response.c_str());
        callback(good, std::move(record));
    };
}

} // namespace

SessionApiEndpointCalls::SessionApiEndpointCalls(IQtNetworkPlugin const& platform,
                                                 std::unique_ptr<common::ILogger> logger)
    : logger_(std::move(logger)), platform_(platform)
{
}

SessionApiEndpointCalls::~SessionApiEndpointCalls()
{
    // The queries go before the logger; their handlers are detached.
    pendingQueries_.clear();
}

void SessionApiEndpointCalls::get(std::string const& url, std::string const& loggedUrl, std::function<void()> onError,
                                  std::function<void(IHttpQuery const&)> onReply)
{
    // Each query gets its own number, the key by which its handlers find it.
    std::int32_t const number = nextRequestNumber_++;
    auto query = platform_.createQuery();
    query->setOperation(IHttpQuery::GET);
    query->setUrl(url);
    query->setLoggedUrl(loggedUrl);
    query->setErrorHandler([this, loggedUrl, onError = std::move(onError)](IHttpQuery::Error error) {
        logger_->error("Request failed with url %s. error: %s:", loggedUrl.c_str(), toString(error).c_str());
        onError();
    });
    // Looks the query up by number; when it is no longer stored, nothing is answered.
    query->setFinishedHandler([this, number, onReply = std::move(onReply)](bool success) {
        auto const found = pendingQueries_.find(number);
        if (found == pendingQueries_.end())
            return;
        // A failure was answered by the error handler, which runs first.
        if (success)
            onReply(*found->second);
        // Erasing destroys the stored query, so each number is answered at most once.
        pendingQueries_.erase(found);
    });
    // Stored before it runs, so the finished handler can find it.
    pendingQueries_.emplace(number, std::move(query));
    pendingQueries_.at(number)->execute();
}

bool SessionApiEndpointCalls::requestSessionBackendHostAddress(std::string const& baseUrl,
                                                               std::string const& sessionId,
                                                               HostAddressCallback callback)
{
    logger_->info("Requesting session backend host address");
    if (baseUrl.empty()) {
        logger_->error("Request url is empty, can not request session backend host address");
        return false;
    }
    if (sessionId.empty()) {
        logger_->error("Session ID is empty, can not request session backend host address");
        return false;
    }
    auto const hostUrl = [&](std::string const& id) {
        return fmt::format("{}/{}/{}/{}", baseUrl, kSessionsPath, id, "host");
    };
    // The log shows the session id as it is, the request carries it encoded.
    get(
        hostUrl(common::util::encodeUrl(sessionId)), hostUrl(sessionId), [callback] { callback(false, {}); },
        recordReader<common::quenlocommands::SessionBackendHostAddress>(*logger_, "requestSessionBackendHostAddress",
                                                                        callback));
    return true;
}

bool SessionApiEndpointCalls::requestSessionParameters(std::string const& baseUrl, std::string const& pinCode,
                                                       TextCallback callback)
{
    if (baseUrl.empty()) {
        logger_->error("Backend url is empty, can not request remote control session parameters.");
        return false;
    }
    // Only a non-empty PIN is sent; the logged address shows it as $$$.
    if (pinCode.empty()) {
        logger_->error("Pin code is empty, can not request remote control session parameters.");
        return false;
    }
    get(
        appletParamsUrl(baseUrl, common::util::encodeUrl(pinCode)), appletParamsUrl(baseUrl, kMaskedPin),
        [callback] { callback(false, ""); },
        [callback](IHttpQuery const& query) { callback(true, query.getStringResponse()); });
    return true;
}

bool SessionApiEndpointCalls::checkForNewVersion(std::string const& appletGeneratorUrl, NewVersionCallback callback)
{
    if (appletGeneratorUrl.empty()) {
        logger_->error("Applet generator url is empty, can not check for new version.");
        return false;
    }
    // For generator address G this is G/leavebehind-mac-latest.json, and the same text is sent and
    // logged.
    std::string const url = fmt::format("{}/leavebehind-{}-latest.json", appletGeneratorUrl, PlatformString);
    get(
        url, url, [callback] { callback(false, {}); },
        recordReader<common::quenlocommands::NewVersion>(*logger_, "checkForNewVersion", callback));
    return true;
}

bool SessionApiEndpointCalls::downloadNewVersion(std::string const& downloadUrl, BytesCallback callback)
{
    if (downloadUrl.empty()) {
        logger_->error("request url is empty");
        return false;
    }
    get(
        downloadUrl, downloadUrl,
        [callback] {
            // A failure answers with an empty byte list.
            std::vector<unsigned char> nothing;
            callback(false, nothing);
        },
        [callback](IHttpQuery const& query) {
            std::vector<unsigned char> bytes = query.getResponse();
            callback(true, bytes);
        });
    return true;
}

bool SessionApiEndpointCalls::requestAppletDownloadParam(std::string const& baseUrl, std::string const& pinCode,
                                                         DownloadAppletCallback callback)
{
    // Only the base address is required here; an empty PIN drops the pincode parameter, and the
    // logged address then carries no mask either.
    if (baseUrl.empty()) {
        logger_->error("request url is empty");
        return false;
    }
    get(
        appletDownloadParamUrl(baseUrl, common::util::encodeUrl(pinCode)),
        appletDownloadParamUrl(baseUrl, pinCode.empty() ? "" : kMaskedPin), [callback] { callback(false, {}); },
        recordReader<common::legacycommands::DownloadApplet>(*logger_, "RequestAppletDownloadParam", callback));
    return true;
}

bool SessionApiEndpointCalls::requestLegacySessionParameters(std::string const& url, TextCallback callback)
{
    // The address is sent and logged exactly as given, with no encoding.
    if (url.empty()) {
        logger_->error("Backend url is empty, can not request remote control session parameters.");
        return false;
    }
    get(
        url, url, [callback] { callback(false, ""); },
        [callback](IHttpQuery const& query) { callback(true, query.getStringResponse()); });
    return true;
}

} // namespace corvale::service
