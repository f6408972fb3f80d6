#pragma once
// Proxy credentials kept in the user's keychain.
//
// A credential is a generic-password item found by its label: the user name
// is the item's account, the password its data (UTF-8). Every process role
// creates one CredentialStorage at start-up and hands it to the network
// platform, whose proxy authenticator saves and loads its credentials here.

#include <string>

namespace osapi {
class IKeychain;
}

namespace common {

// The label of the proxy credentials the user entered, which every process
// offers to a proxy that asks.
inline constexpr wchar_t kProxyCredentialsLabel[] = L"com.Brivant.Corvale.ProxyCredentials";

} // namespace common

class ICredentialStorage {
public:
    virtual ~ICredentialStorage() = default;

    // Replaces every credential stored under `label` by this one; true when
    // the new item was added. A keychain that cannot be decoded is kept
    // aside and a new one started. Nothing is logged.
    virtual bool saveCredentials(std::wstring const& label, std::wstring const& user,
                                 std::wstring const& password) const = 0;

    // Fills `user` and `password` from the credential with `label`; true when
    // one was found. Both stay untouched when none was. A stored password
    // that is not UTF-8 text reads as empty. Nothing is logged.
    virtual bool loadCredentials(std::wstring const& label, std::wstring& user, std::wstring& password) const = 0;
};

class CredentialStorage final : public ICredentialStorage {
public:
    // On the effective user's keychain.
    CredentialStorage();
    explicit CredentialStorage(osapi::IKeychain& keychain);

    bool saveCredentials(std::wstring const& label, std::wstring const& user,
                         std::wstring const& password) const override;
    bool loadCredentials(std::wstring const& label, std::wstring& user, std::wstring& password) const override;

private:
    osapi::IKeychain& keychain_;
};
