/*
 * Probes the log-ingestion service's liveness endpoint. The constructor picks the production or
 * development base by environment and appends /api/live. After the base class has set
 * NoError/Success, handleResponse reads the JSON reply and keeps that result only when the member
 * reasonPhrase is the string OK; any other reply sets a warning result.
 */
#include <fmt/core.h>
#include <rapidjson/document.h>

#include "jsontext/parse.h"

#include "network_tests.h"

namespace corvale::networkchecker {

NetworkTestLodebin::NetworkTestLodebin(IQtNetworkPlugin const& plugin, NetworkCheckSettings const& settings,
                                       common::util::Environment environment)
    : NetworkTestRest("lodebin", common::FmtLogger("NetworkTestLodebin"), plugin, settings.transferTimeout),
      url_(fmt::format("{}/api/live", environment == common::util::Environment::Production
                                          ? settings.monitoringUrlProduction
                                          : settings.monitoringUrlDevelopment))
{
}

void NetworkTestLodebin::handleResponse(std::string const& body)
{
    // Each malformed case logs the whole body and sets InvalidResponse/Warning; callers return
    // right after.
    const auto invalid = [&](std::string_view reason) {
        logger().error("Parse error occurred in health check json {}, \nerror message: {}", body, reason);
        setResult("InvalidResponse", NetworkTestResultIssue::Unknown, NetworkTestResultSeverity::Warning);
    };

    // A reply nested a million levels deep is a parse error like any other.
    rapidjson::Document document;
    if (const auto parsed = jsontext::parse(document, body); !parsed)
        return invalid(parsed.message());
    // A root that is no object has no members.
    const rapidjson::Value* reasonPhrase = nullptr;
    if (document.IsObject()) {
        if (const auto member = document.FindMember("reasonPhrase"); member != document.MemberEnd())
            reasonPhrase = &member->value;
    }
    if (reasonPhrase == nullptr)
        return invalid("there is no 'reasonPhrase member in json");
    if (!reasonPhrase->IsString())
        return invalid("'reasonPhrase member in not string");

    // Built with the stored length, so text after an embedded NUL still counts and "OK\0x" is not
    // OK.
    const std::string_view phrase(reasonPhrase->GetString(), reasonPhrase->GetStringLength());
    if (phrase == "OK")
        return; // "NoError" stays
    logger().error("Lodebin is not healthy: {}", phrase);
    setResult("NotHealthy", NetworkTestResultIssue::Unknown, NetworkTestResultSeverity::Warning);
}

} // namespace corvale::networkchecker
