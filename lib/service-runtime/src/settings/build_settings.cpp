/*
 * Exposes compile-time build settings as functions: version text and numbers, monitoring and vault
 * base URLs, a check URL and a built-in API key. The macro values are compiled into this file
 * alone, and the #error stops any build where one of them is undefined. Only vaultBaseUrl can be
 * changed at run time, through an environment variable.
 */
#include "service-runtime/settings/build_settings.h"

#include <cstdlib>

// The values come from lib/service-runtime/CMakeLists.txt, for this file only.
#if !defined(HELMORA_VERSION_TEXT) || !defined(HELMORA_VERSION_NUMBERS) || \
    !defined(HELMORA_MONITORING_URL_PRODUCTION_TEXT) || !defined(HELMORA_MONITORING_URL_DEVELOPMENT_TEXT) || \
    !defined(HELMORA_ZSCALER_CHECK_URL_TEXT) || !defined(HELMORA_MONITORING_API_KEY_TEXT) || \
    !defined(HELMORA_VAULT_URL_PRODUCTION_TEXT) || !defined(HELMORA_VAULT_URL_EU_PRODUCTION_TEXT) || \
    !defined(HELMORA_VAULT_URL_DEVELOPMENT_TEXT) || !defined(HELMORA_VAULT_URL_STAGE_TEXT)
#error "build settings missing"
#endif

namespace common::util {

std::string_view programVersion()
{
    return HELMORA_VERSION_TEXT;
}

ProgramVersionNumbers programVersionNumbers()
{
    // The macro's text is spliced inside the braces, so it must form a valid initializer list for
    // ProgramVersionNumbers.
    return ProgramVersionNumbers{HELMORA_VERSION_NUMBERS};
}

std::string_view defaultMonitoringUrl(Environment environment)
{
    // Every environment other than Production gets the development URL.
    return environment == Environment::Production ? HELMORA_MONITORING_URL_PRODUCTION_TEXT
                                                  : HELMORA_MONITORING_URL_DEVELOPMENT_TEXT;
}

std::string_view zscalerCheckUrl()
{
    return HELMORA_ZSCALER_CHECK_URL_TEXT;
}

std::string_view builtInMonitoringApiKey()
{
    return HELMORA_MONITORING_API_KEY_TEXT;
}

std::string vaultBaseUrl(VaultDeployment deployment)
{
    struct Setting {
        char const* name;
        char const* value;
    };
    // Picks the override variable's name together with its built-in URL. Stage, and any value
    // outside the listed cases, falls through to the stage pair.
    Setting const setting = [deployment]() -> Setting {
        switch (deployment) {
        case VaultDeployment::Production:
            return {"HELMORA_VAULT_URL_PRODUCTION", HELMORA_VAULT_URL_PRODUCTION_TEXT};
        case VaultDeployment::EuProduction:
            return {"HELMORA_VAULT_URL_EU_PRODUCTION", HELMORA_VAULT_URL_EU_PRODUCTION_TEXT};
        case VaultDeployment::Development:
            return {"HELMORA_VAULT_URL_DEVELOPMENT", HELMORA_VAULT_URL_DEVELOPMENT_TEXT};
        case VaultDeployment::Stage:
            break;
        }
        return {"HELMORA_VAULT_URL_STAGE", HELMORA_VAULT_URL_STAGE_TEXT};
    }();
    // A variable that is set but empty is ignored, so "NAME=" keeps the built-in URL. Any
    // non-empty value is returned as it stands, unchecked.
    if (char const* overridden = std::getenv(setting.name); overridden && *overridden)
        return overridden;
    return setting.value;
}

} // namespace common::util
