#pragma once
// The readers of the two REST replies the agent parses itself, as text from
// outside: the region health probe's object and the vault's array. Each logs
// what it finds wrong through the logger handed in.

#include <string>
#include <vector>

#include "unattended/rest/iapi_endpoint_calls.h"

namespace common {
class ILogger;
}

namespace corvale::unattended {

// The probe's reply: each boolean member is a region (true Healthy, false
// Unhealthy; of a repeated name the first counts), "clientVersionOverrides"
// maps agent versions to their backup updates (of a repeated version the
// last counts; a bad entry ends that object's reading, the entries before it
// stay). Members of another type are skipped with an error line. An empty
// body, a text that is not JSON, or a root that is not an object gives an
// empty response.
IApiEndpointCalls::AwsRegionHealthResponse readAwsRegionHealth(std::string const& body, common::ILogger& logger);

// The vault's reply: one entry per element of the root array, in order; an
// element that is not an object, or a member of another type, keeps the
// defaults of what did not read. False, with `entries` empty and an error
// line, for a text that is not JSON, a root that is not an array, or an
// empty array.
bool readVaultEntries(std::string const& body, std::vector<common::quenlocommands::VaultEntriesParams>& entries,
                      common::ILogger& logger);

} // namespace corvale::unattended
