#pragma once
// The header that opens the agent's link: who the agent is, as a compact JSON
// object in standard base64, the value of "Authorization" without a scheme
// word.

#include <string>

#include "persistence/persist.h"

namespace common {
class IParams;
}

namespace corvale::unattended {

struct UnattendedAuthorizationHeader {
    std::string TokenValue; // the device token, or the company token before there is one
    std::string InstallationId;
    std::string GroupId;
    std::string HostName;
    std::string Uuid;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("TokenValue", TokenValue) &
            persistence::member("InstallationId", InstallationId) & persistence::member("GroupId", GroupId) &
            persistence::member("HostName", HostName) & persistence::member("Uuid", Uuid);
    }
};

// The header's record from the agent's parameters: "DeviceToken" when it is
// not empty, else "CompanyToken"; "InstallationId", "GroupId", "HostName"
// and "Uuid". Absent parameters give empty texts.
UnattendedAuthorizationHeader authorizationHeaderFrom(common::IParams const& params);

// The value of "Authorization": the record's compact JSON in base64 (RFC
// 4648 alphabet, "=" padding, no line breaks).
std::string authorizationHeaderValue(UnattendedAuthorizationHeader const& header);

} // namespace corvale::unattended
