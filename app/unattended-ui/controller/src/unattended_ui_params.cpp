/*
 * Builds the process settings from named parameters and finds the backend environment by searching
 * the website address for markers.
 */
#include "unattended-ui-controller/unattended_ui_params.h"

#include "service-runtime/params/iparams.h"

namespace corvale::unattended {

const char* UnattendedUiParams::localTestDomain()
{
    return HELMORA_LOCAL_TEST_DOMAIN_TEXT;
}

UnattendedUiParams UnattendedUiParams::fromParams(common::IParams const& params)
{
    UnattendedUiParams result;
    result.companyId = params.getValue("CompanyId", "");
    result.env = getEnvFromWebsiteUrl(params.getValue("WebsiteUrl", ""));
    result.deviceId = params.getValue("ThingName", "");
    // ThingName wins; InstallationId is read only when ThingName is missing or empty.
    if (result.deviceId.empty())
        result.deviceId = params.getValue("InstallationId", "");
    // A missing Offline value counts as false.
    result.offline = params.tryGetValueAs<bool>("Offline").value_or(false);
    return result;
}

int UnattendedUiParams::getEnvFromWebsiteUrl(std::string const& url)
{
    const auto has = [&](std::string const& marker) { return !marker.empty() && url.find(marker) != std::string::npos; };
    // Dev is tested first, so an address holding both "dev-" and "stage-" is Dev.
    if (has("dev-") || has("dev01-"))
        return Dev;
    if (has("stage-"))
        return Stage;
    if (has(localTestDomain()))
        return Local;
    return Prod;
}

const char* UnattendedUiParams::environmentName(int env)
{
    switch (env) {
    case Prod:
        return "Prod";
    case Stage:
        return "Stage";
    case Dev:
        return "Dev";
    case Poc:
        return "Poc";
    case Local:
        return "Local";
    }
    return "Unknown";
}

} // namespace corvale::unattended
