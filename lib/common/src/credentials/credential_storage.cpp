#include "common/credentials/credential_storage.h"

#include <boost/locale/encoding_utf.hpp>

#include "common/util/encoding.h"
#include "osapi/keychain.h"

namespace {

// Strict: text that is not UTF-8 gives an empty string.
std::wstring strictWideString(std::string const& text)
{
    try {
        return boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::stop);
    } catch (boost::locale::conv::conversion_error const&) {
        return {};
    }
}

} // namespace

CredentialStorage::CredentialStorage() : CredentialStorage(osapi::userKeychain()) {}

CredentialStorage::CredentialStorage(osapi::IKeychain& keychain) : keychain_(keychain) {}

bool CredentialStorage::saveCredentials(std::wstring const& label, std::wstring const& user,
                                        std::wstring const& password) const
{
    osapi::KeychainItem item;
    item.attributes.label = common::util::toString(label);
    // A store that could not be decoded is kept aside by the removal: the
    // old credential is gone with it, and the new one starts a new store.
    const auto deleted = keychain_.remove(item.attributes);
    if (deleted != osapi::KeychainStatus::Success && deleted != osapi::KeychainStatus::ItemNotFound
        && deleted != osapi::KeychainStatus::DecodeError)
        return false;

    item.attributes.account = common::util::toString(user);
    item.data = common::util::toString(password);
    return keychain_.add(item) == osapi::KeychainStatus::Success;
}

bool CredentialStorage::loadCredentials(std::wstring const& label, std::wstring& user, std::wstring& password) const
{
    osapi::KeychainAttributes query;
    query.label = common::util::toString(label);
    std::vector<osapi::KeychainItem> found;
    if (keychain_.find(query, 1, found) != osapi::KeychainStatus::Success)
        return false;
    user = common::util::toWideString(found.front().attributes.account.value_or(""));
    password = strictWideString(found.front().data);
    return true;
}
