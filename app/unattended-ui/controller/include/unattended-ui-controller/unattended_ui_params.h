#pragma once
// The menu-bar process's settings, read once at start from its parameters.

#include <string>

namespace common {
class IParams;
}

namespace corvale::unattended {

struct UnattendedUiParams {
    // Backend environments.
    enum Environment : int { Prod = 0, Stage = 1, Dev = 2, Poc = 3, Local = 4 };

    std::string companyId; // "CompanyId"
    int env = Prod;        // from "WebsiteUrl"
    std::string deviceId;  // "ThingName", else "InstallationId"
    bool offline = false;  // "Offline": the parent is the customer's attended program

    // The host suffix of the backend's local test installations
    // [HELMORA_LOCAL_TEST_DOMAIN, a CMake cache setting of this library].
    static const char* localTestDomain();

    static UnattendedUiParams fromParams(common::IParams const& params);

    // The environment a website address belongs to: "dev-" or "dev01-" Dev,
    // "stage-" Stage, the local test domain Local, else Prod (checked in that
    // order).
    static int getEnvFromWebsiteUrl(std::string const& url);
    // "Prod", "Stage", "Dev", "Poc", "Local"; "Unknown" for other numbers.
    static const char* environmentName(int env);
};

} // namespace corvale::unattended
