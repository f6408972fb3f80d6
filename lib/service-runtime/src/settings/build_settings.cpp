#include "service-runtime/settings/build_settings.h"

// The values come from lib/service-runtime/CMakeLists.txt, for this file only.
#if !defined(HELMORA_VERSION_TEXT) || !defined(HELMORA_VERSION_NUMBERS) || \
    !defined(HELMORA_MONITORING_URL_PRODUCTION_TEXT) || !defined(HELMORA_MONITORING_URL_DEVELOPMENT_TEXT) || \
    !defined(HELMORA_ZSCALER_CHECK_URL_TEXT) || !defined(HELMORA_MONITORING_API_KEY_TEXT)
#error "build settings missing"
#endif

namespace common::util {

std::string_view programVersion()
{
    return HELMORA_VERSION_TEXT;
}

ProgramVersionNumbers programVersionNumbers()
{
    return ProgramVersionNumbers{HELMORA_VERSION_NUMBERS};
}

std::string_view defaultMonitoringUrl(Environment environment)
{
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

} // namespace common::util
