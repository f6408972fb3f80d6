/*
 * Fills the checker's settings from the build's deployment values. A non-empty environment
 * variable replaces each address, and a positive whole number of milliseconds replaces the default
 * transfer time-out.
 */
#include "network-checker/network_check_settings.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <boost/lexical_cast.hpp>

#include "service-runtime/settings/build_settings.h"

namespace corvale::networkchecker {

namespace {

// Returns nothing for an unset and for an empty variable, so both fall back to the build's value.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

} // namespace

NetworkCheckSettings NetworkCheckSettings::fromEnvironment()
{
    using common::util::Environment;
    NetworkCheckSettings settings{
        .zscalerUrl = variable("HELMORA_NETWORK_CHECK_ZSCALER_URL")
                          .value_or(std::string(common::util::zscalerCheckUrl())),
        .monitoringUrlProduction =
            variable("HELMORA_NETWORK_CHECK_MONITORING_URL_PRODUCTION")
                .value_or(std::string(common::util::defaultMonitoringUrl(Environment::Production))),
        .monitoringUrlDevelopment =
            variable("HELMORA_NETWORK_CHECK_MONITORING_URL_DEVELOPMENT")
                .value_or(std::string(common::util::defaultMonitoringUrl(Environment::Development))),
    };
    // Text that does not convert to an unsigned number, or converts to 0, keeps the 30000 ms
    // default; "1500" gives 1500 ms.
    if (const auto timeout = variable("HELMORA_NETWORK_CHECK_TIMEOUT_MS")) {
        unsigned milliseconds = 0;
        if (boost::conversion::try_lexical_convert(*timeout, milliseconds) && milliseconds > 0)
            settings.transferTimeout = std::chrono::milliseconds(milliseconds);
    }
    return settings;
}

} // namespace corvale::networkchecker
