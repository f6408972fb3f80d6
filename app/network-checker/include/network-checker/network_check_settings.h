#pragma once
// Where the network tests look and how long each waits.
//
// The addresses are deployment values of the build (service-runtime/settings/build_settings.h);
// a process takes them with fromEnvironment(), where each can be replaced by
// an environment variable, so that a test or a demo points the checker at a
// server of its own:
//   HELMORA_NETWORK_CHECK_ZSCALER_URL                the Zscaler IP-check page
//   HELMORA_NETWORK_CHECK_MONITORING_URL_PRODUCTION  log-ingestion base, Production
//   HELMORA_NETWORK_CHECK_MONITORING_URL_DEVELOPMENT log-ingestion base, Development and Stage
//   HELMORA_NETWORK_CHECK_TIMEOUT_MS                 transfer time-out, whole milliseconds
// An empty variable, or a time-out that is not a positive number, leaves the
// build's value.

#include <chrono>
#include <string>

namespace corvale::networkchecker {

struct NetworkCheckSettings {
    std::string zscalerUrl;
    std::string monitoringUrlProduction;
    std::string monitoringUrlDevelopment;
    // A transfer that moves no data for this long ends as "Timeout".
    std::chrono::milliseconds transferTimeout{30000};

    static NetworkCheckSettings fromEnvironment();
};

} // namespace corvale::networkchecker
