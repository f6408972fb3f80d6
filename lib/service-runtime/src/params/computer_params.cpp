/*
 * Serves the computer's own values as parameters. Chief among them is HostId, the digest of the
 * platform serial number, whose text the safe store uses as key material. It also picks the
 * user-interface locale from the first preferred language, limited to an approved list.
 */
#include "service-runtime/params/computer_params.h"

#include <algorithm>
#include <cctype>

#include "common/util/containers.h"
#include "common/util/md5_digest.h"
#include "osapi/machine_identity.h"
#include "osapi/preferred_languages.h"

namespace common {

namespace {

constexpr const char* kHostId = "HostId";

} // namespace

std::vector<std::string> const& ComputerParams::approvedLanguages()
{
    // Built once, on first use.
    static const std::vector<std::string> languages = {
        "en", "fr", "es", "de", "it", "pt-br", "nl", "ja", "ko", "zh-tw", "th", "zh", "el",
    };
    return languages;
}

osapi::IMachineIdentity const& ComputerParams::defaultMachineIdentity()
{
    return osapi::systemMachineIdentity();
}

osapi::IPreferredLanguages const& ComputerParams::defaultPreferredLanguages()
{
    return osapi::systemPreferredLanguages();
}

ComputerParams::ComputerParams(osapi::IMachineIdentity const& machine)
{
    // Qualified so that the call goes to this class's own setValue.
    ComputerParams::setValue(kHostId, getEncryptionHostId(machine), false);
}

ComputerParams::~ComputerParams() = default;

std::string ComputerParams::getEncryptionHostId(osapi::IMachineIdentity const& machine)
{
    // The same serial always gives the same HostId, so the value stays stable on one machine.
    return util::calculateMD5Digest(machine.platformSerialNumber());
}

bool ComputerParams::isLanguageApproved(std::string const& languageId)
{
    auto const& approved = approvedLanguages();
    return std::find(approved.begin(), approved.end(), languageId) != approved.end();
}

std::string ComputerParams::getCurrentLocale(osapi::IPreferredLanguages const& languages)
{
    const auto preferred = languages.preferredLanguages();
    if (preferred.empty())
        return "en";
    // Only the first preferred language is considered.
    std::string language = preferred.front();
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (isLanguageApproved(language))
        return language;
    // Example: "FR-CA" becomes "fr-ca", which is not approved, so it falls back to "fr". "pt-PT"
    // gives "en" because "pt" is not approved.
    const auto prefix = language.substr(0, 2);
    if (!isLanguageApproved(prefix))
        return "en";
    // Example: "zh-Hant-TW" lowers to "zh-hant-tw" and maps to "zh-tw", while "zh-Hans" stays
    // "zh".
    if (prefix == "zh" && language.find("tw") != std::string::npos && isLanguageApproved("zh-tw"))
        return "zh-tw";
    return prefix;
}

std::string ComputerParams::getValue(std::string const& key, std::string const& defaultValue) const
{
    const auto it = values_.find(key);
    return it != values_.end() ? it->second : defaultValue;
}

bool ComputerParams::setValue(std::string const& key, std::string const& value, bool)
{
    // Overwrites any earlier value and always succeeds.
    values_[key] = value;
    return true;
}

bool ComputerParams::hasValue(std::string const& key) const
{
    return values_.contains(key);
}

bool ComputerParams::removeValue(std::string const&)
{
    // Nothing can be removed here, not even an absent key.
    return false;
}

std::set<std::string> ComputerParams::getKeys() const
{
    // Only HostId is reported, even after other keys were set.
    return {kHostId};
}

bool WritableInMemoryParams::removeValue(std::string const& key)
{
    // Unlike ComputerParams, entries can be removed here; an absent key still gives true.
    values_.erase(key);
    return true;
}

std::set<std::string> WritableInMemoryParams::getKeys() const
{
    return util::extractKeys(values_);
}

} // namespace common
