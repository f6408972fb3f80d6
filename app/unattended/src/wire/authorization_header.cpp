/*
 * Collects the device's identifying settings from params into the authorization header and encodes
 * that header as base64 of its JSON form.
 */
#include "unattended/wire/authorization_header.h"

#include "common/util/encoding.h"
#include "persistence/json_persistence.h"
#include "service-runtime/params/iparams.h"

namespace corvale::unattended {

UnattendedAuthorizationHeader authorizationHeaderFrom(common::IParams const& params)
{
    UnattendedAuthorizationHeader header;
    header.TokenValue = params.getValue("DeviceToken", "");
    // A missing or empty device token falls back to the company token; if both are missing, the
    // token stays empty.
    if (header.TokenValue.empty())
        header.TokenValue = params.getValue("CompanyToken", "");
    header.InstallationId = params.getValue("InstallationId", "");
    header.GroupId = params.getValue("GroupId", "");
    header.HostName = params.getValue("HostName", "");
    header.Uuid = params.getValue("Uuid", "");
    return header;
}

std::string authorizationHeaderValue(UnattendedAuthorizationHeader const& header)
{
    std::string json;
    // A record of texts always writes.
    persistence::json_serialize(header, json);
    // The header value is the JSON text in base64.
    return common::util::toBase64(json);
}

} // namespace corvale::unattended
