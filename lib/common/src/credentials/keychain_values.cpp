/*
 * Stores and reads text values in the user's keychain, keyed by a name and an account. Each
 * failure is logged with the keychain's message and numeric status. Storing first removes any
 * earlier item with the same service and account, then adds the new one, so the result depends
 * only on the add.
 */
#include "common/credentials/keychain_values.h"

#include <vector>

#include "common/logging/ilogger.h"
#include "osapi/keychain.h"

namespace common::util {

namespace {

// Formats a status as its message followed by its number in parentheses.
std::string statusText(osapi::KeychainStatus status)
{
    return fmt::format("{} ({})", osapi::keychainStatusMessage(status), static_cast<int>(status));
}

} // namespace

bool storeKeyInKeyChain(std::string const& keyName, std::string const& account, std::string const& value)
{
    const FmtLogger logger("storeKeyInKeyChain");
    auto& keychain = osapi::userKeychain();

    osapi::KeychainItem item;
    item.attributes.service = keyName;
    item.attributes.account = account;
    // A store that could not be decoded gets an error naming its path with ".corrupt" appended.
    // Every other failed removal, ItemNotFound for a first store included, only warns, and the add
    // is tried anyway.
    if (const auto status = keychain.remove(item.attributes); status == osapi::KeychainStatus::DecodeError) {
        const auto path = osapi::userKeychainPath().string();
        logger.error("Keychain {} could not be read, kept it aside as {}.corrupt", path, path);
    } else if (status != osapi::KeychainStatus::Success) {
        logger.warning("Could not delete previous keychain element {} for {}. Error: {}", keyName, account,
                       statusText(status));
    }

    item.data = value;
    const auto status = keychain.add(item);
    if (status != osapi::KeychainStatus::Success)
        logger.warning("Could not store keychain element {} for {}. Error: {}", keyName, account, statusText(status));
    return status == osapi::KeychainStatus::Success;
}

bool getKeyFromKeyChain(std::string const& keyName, std::string const& account, std::string& value)
{
    osapi::KeychainAttributes query;
    query.label = keyName;
    query.account = account;
    std::vector<osapi::KeychainItem> found;
    // At most one item is asked for; on any failure `value` is left as it was.
    if (const auto status = osapi::userKeychain().find(query, 1, found); status != osapi::KeychainStatus::Success) {
        FmtLogger("getKeyFromKeyChain")
            .warning("Could not find keychain element {} for {}, error: {}", keyName, account, statusText(status));
        return false;
    }
    value = std::move(found.front().data);
    return true;
}

// A missing item gives the empty text, the same as a stored empty value; the warning is still
// logged.
std::string getKeyFromKeyChain(std::string const& keyName, std::string const& account)
{
    std::string value;
    getKeyFromKeyChain(keyName, account, value);
    return value;
}

} // namespace common::util
