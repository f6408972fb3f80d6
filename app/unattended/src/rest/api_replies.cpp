/*
 * Parses two backend replies. The region health JSON becomes a status per region plus client
 * version overrides, and the vault reply becomes a list of entries. Bad input is logged with the
 * full body. readAwsRegionHealth returns whatever it read, which is empty for an empty or
 * unparsable body; readVaultEntries returns false for a non-array or empty array.
 */
#include "unattended/rest/api_replies.h"

#include <rapidjson/document.h>

#include "common/logging/ilogger.h"
#include "jsontext/parse.h"
#include "persistence/json_persistence.h"

namespace corvale::unattended {

namespace {

constexpr char kOverridesKey[] = "clientVersionOverrides";

// Reads the overrides' object into `response`, entry by entry, until one
// does not read.
bool readOverrides(rapidjson::Value const& overrides, IApiEndpointCalls::AwsRegionHealthResponse& response)
{
    // Entries read before a failing one stay in response, and later ones are skipped; a repeated
    // name keeps its last value.
    if (!overrides.IsObject())
        return false;
    for (auto const& entry : overrides.GetObject()) {
        IApiEndpointCalls::BackupUpdate update;
        if (!entry.value.IsObject() || !persistence::json_deserialize(entry.value, update))
            return false;
        response.clientVersionOverrides.insert_or_assign(
            std::string(entry.name.GetString(), entry.name.GetStringLength()), std::move(update));
    }
    return true;
}

} // namespace

IApiEndpointCalls::AwsRegionHealthResponse readAwsRegionHealth(std::string const& body, common::ILogger& logger)
{
    IApiEndpointCalls::AwsRegionHealthResponse response;
    if (body.empty()) {
        logger.error("healthy region json is empty");
        return response;
    }
    rapidjson::Document document;
    auto const parsed = jsontext::parse(document, body);
    if (!parsed || !document.IsObject()) {
        // The logged reason is the parser's message, or fixed text when the JSON parsed but its
        // root is not an object.
        std::string const reason = parsed ? "The root is not an object." : parsed.message();
        logger.error("parse error occurred in health check json %s, \nerror message: %s", body.c_str(),
                     reason.c_str());
        return response;
    }
    // For {"a":true,"b":false,"c":1}, "a" becomes Healthy and "b" Unhealthy, and "c" logs an
    // error. emplace keeps the first status when a name repeats.
    for (auto const& member : document.GetObject()) {
        std::string name(member.name.GetString(), member.name.GetStringLength());
        if (name == kOverridesKey) {
            // A bad overrides member is logged while the region statuses keep being read.
            if (!readOverrides(member.value, response))
                logger.error("parse error occured in backup update json %s", body.c_str());
        } else if (member.value.IsBool()) {
            response.regionStatuses.emplace(std::move(name), member.value.GetBool() ? common::AwsRegionStatus::Healthy
                                                                                     : common::AwsRegionStatus::Unhealthy);
        } else {
            logger.error("parse error occured in region value json %s", body.c_str());
        }
    }
    return response;
}

bool readVaultEntries(std::string const& body, std::vector<common::quenlocommands::VaultEntriesParams>& entries,
                      common::ILogger& logger)
{
    // Cleared first, so every false return leaves entries empty.
    entries.clear();
    rapidjson::Document document;
    if (!jsontext::parse(document, body) || !document.IsArray()) {
        logger.error("Requesting Zero Trust Vault failed with bad response: '%s'", body.c_str());
        return false;
    }
    if (document.Empty()) {
        logger.error("Zero Trust Vault is empty: '%s'", body.c_str());
        return false;
    }
    entries.reserve(document.Size());
    // One entry per array element, so entries keeps the reply's size and order.
    for (auto const& element : document.GetArray()) {
        common::quenlocommands::VaultEntriesParams entry;
        // What does not read keeps its default; the entry stays.
        persistence::json_deserialize(element, entry);
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace corvale::unattended
