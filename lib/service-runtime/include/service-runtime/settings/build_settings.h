#pragma once
// Values fixed when the program is built. Each is a CMake cache setting of
// lib/service-runtime (in brackets), so a deployment sets its own without touching code.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/util/environment.h"

namespace common::util {

// The program's version text [HELMORA_VERSION], "5.14.0.1361" by default.
std::string_view programVersion();

// The same version as its four numbers, for messages that carry them apart.
struct ProgramVersionNumbers {
    std::int32_t majorNumber = 0;
    std::int32_t minorNumber = 0;
    std::int32_t patchNumber = 0;
    std::int32_t buildNumber = 0;
};
ProgramVersionNumbers programVersionNumbers();

// The base address of the log-ingestion service when the parameter
// "MonitoringUrl" gives none: the production deployment's
// [HELMORA_MONITORING_URL_PRODUCTION] for Production, the development
// deployment's [HELMORA_MONITORING_URL_DEVELOPMENT] for Development and Stage.
std::string_view defaultMonitoringUrl(Environment environment);

// The page of the Zscaler IP-check service whose text tells whether the
// machine's web traffic goes through that proxy service
// [HELMORA_ZSCALER_CHECK_URL]; plain HTTP, as the proxy must see the request.
std::string_view zscalerCheckUrl();

// The key the logger process sends to the log-ingestion service when the
// parameter "MonitoringApiKey" gives none [HELMORA_MONITORING_API_KEY]; empty
// unless a deployment sets it. A secret: never logged.
std::string_view builtInMonitoringApiKey();

// The deployments of the zero-trust vault.
enum class VaultDeployment { Production, EuProduction, Development, Stage };

// The vault's base address for the deployment, an origin without a trailing
// slash [HELMORA_VAULT_URL_PRODUCTION, HELMORA_VAULT_URL_EU_PRODUCTION,
// HELMORA_VAULT_URL_DEVELOPMENT, HELMORA_VAULT_URL_STAGE]. The environment
// variable of the same name, when set and not empty, takes its place, so
// tests can point the agent at a local backend.
std::string vaultBaseUrl(VaultDeployment deployment);

} // namespace common::util
