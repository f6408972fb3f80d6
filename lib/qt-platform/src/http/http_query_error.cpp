/*
 * Translates Qt network-reply errors into IHttpQuery::Error values, names those values for logs,
 * and tells which ones count as transient. Two tables hold the data: kNames, indexed by an error's
 * numeric value, and kFromQt, a list of pairs scanned in order. Every value outside either table
 * falls back to a fixed result rather than failing.
 */
#include "http/http_query_error.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

// toString uses an error's numeric value as the index, so entry i must name the IHttpQuery::Error
// whose value is i; the 35 names cover values 0 to 34.
constexpr std::array<std::string_view, 35> kNames = {
    "NoError",
    "HostNotAllowedError",
    "ConnectionRefusedError",
    "RemoteHostClosedError",
    "HostNotFoundError",
    "TimeoutError",
    "OperationCanceledError",
    "SslHandshakeFailedError",
    "TemporaryNetworkFailureError",
    "NetworkSessionFailedError",
    "BackgroundRequestNotAllowedError",
    "TooManyRedirectsError",
    "InsecureRedirectError",
    "UnknownNetworkError",
    "ProxyConnectionRefusedError",
    "ProxyConnectionClosedError",
    "ProxyNotFoundError",
    "ProxyTimeoutError",
    "ProxyAuthenticationRequiredError",
    "UnknownProxyError",
    "ContentAccessDenied",
    "ContentOperationNotPermittedError",
    "ContentNotFoundError",
    "AuthenticationRequiredError",
    "ContentReSendError",
    "ContentConflictError",
    "ContentGoneError",
    "UnknownContentError",
    "ProtocolUnknownError",
    "ProtocolInvalidOperationError",
    "ProtocolFailure",
    "InternalServerError",
    "OperationNotImplementedError",
    "ServiceUnavailableError",
    "UnknownServerError",
};

using Q = QNetworkReply;
using E = IHttpQuery;

// toHttpQueryError scans these pairs in order. HostNotAllowedError has no entry, so no Qt value
// maps to it, and any Qt value absent from this list becomes UnknownNetworkError.
constexpr std::pair<Q::NetworkError, IHttpQuery::Error> kFromQt[] = {
    {Q::NoError, E::NoError},
    {Q::ConnectionRefusedError, E::ConnectionRefusedError},
    {Q::RemoteHostClosedError, E::RemoteHostClosedError},
    {Q::HostNotFoundError, E::HostNotFoundError},
    {Q::TimeoutError, E::TimeoutError},
    {Q::OperationCanceledError, E::OperationCanceledError},
    {Q::SslHandshakeFailedError, E::SslHandshakeFailedError},
    {Q::TemporaryNetworkFailureError, E::TemporaryNetworkFailureError},
    {Q::NetworkSessionFailedError, E::NetworkSessionFailedError},
    {Q::BackgroundRequestNotAllowedError, E::BackgroundRequestNotAllowedError},
    {Q::TooManyRedirectsError, E::TooManyRedirectsError},
    {Q::InsecureRedirectError, E::InsecureRedirectError},
    {Q::UnknownNetworkError, E::UnknownNetworkError},
    {Q::ProxyConnectionRefusedError, E::ProxyConnectionRefusedError},
    {Q::ProxyConnectionClosedError, E::ProxyConnectionClosedError},
    {Q::ProxyNotFoundError, E::ProxyNotFoundError},
    {Q::ProxyTimeoutError, E::ProxyTimeoutError},
    {Q::ProxyAuthenticationRequiredError, E::ProxyAuthenticationRequiredError},
    {Q::UnknownProxyError, E::UnknownProxyError},
    {Q::ContentAccessDenied, E::ContentAccessDenied},
    {Q::ContentOperationNotPermittedError, E::ContentOperationNotPermittedError},
    {Q::ContentNotFoundError, E::ContentNotFoundError},
    {Q::AuthenticationRequiredError, E::AuthenticationRequiredError},
    {Q::ContentReSendError, E::ContentReSendError},
    {Q::ContentConflictError, E::ContentConflictError},
    {Q::ContentGoneError, E::ContentGoneError},
    {Q::UnknownContentError, E::UnknownContentError},
    {Q::ProtocolUnknownError, E::ProtocolUnknownError},
    {Q::ProtocolInvalidOperationError, E::ProtocolInvalidOperationError},
    {Q::ProtocolFailure, E::ProtocolFailure},
    {Q::InternalServerError, E::InternalServerError},
    {Q::OperationNotImplementedError, E::OperationNotImplementedError},
    {Q::ServiceUnavailableError, E::ServiceUnavailableError},
    {Q::UnknownServerError, E::UnknownServerError},
};

} // namespace

bool isTransientError(IHttpQuery::Error error)
{
    // Timeouts, temporary network and session failures, unknown network errors, and the
    // ContentNotFound, InternalServer and UnknownServer errors count as transient. Every other
    // value returns false, including NoError and the proxy and SSL errors.
    switch (error) {
    case IHttpQuery::TimeoutError:
    case IHttpQuery::TemporaryNetworkFailureError:
    case IHttpQuery::NetworkSessionFailedError:
    case IHttpQuery::UnknownNetworkError:
    case IHttpQuery::ContentNotFoundError:
    case IHttpQuery::InternalServerError:
    case IHttpQuery::UnknownServerError:
        return true;
    default:
        return false;
    }
}

std::string toString(IHttpQuery::Error error)
{
    auto const index = static_cast<int>(error);
    // A value outside 0 to 34, say 35 or -1 from a cast, yields "UnknownError" instead of reading
    // past the array.
    if (index < 0 || index >= static_cast<int>(kNames.size()))
        return "UnknownError";
    return std::string(kNames[static_cast<std::size_t>(index)]);
}

IHttpQuery::Error toHttpQueryError(QNetworkReply::NetworkError error)
{
    // The first matching pair wins, and with 34 pairs a call makes at most 34 comparisons.
    for (auto const& [qt, ours] : kFromQt)
        if (qt == error)
            return ours;
    return IHttpQuery::UnknownNetworkError;
}
