#pragma once
// Named text values in the user's keychain, one per key name and account
// (the unattended agent keeps its public key this way, with its company id
// as the account).
//
// A value is stored as a generic-password item whose service is the key name
// and found again by its label, which the keychain sets to the service. The
// values are secrets: failures are logged with the key name, the account and
// the keychain status, never with a value.

#include <string>

namespace common::util {

// Replaces the value of (keyName, account). A failed delete of the previous
// value is logged at warning level ("Could not delete previous keychain
// element ..."; also when there was none) and the value is stored anyway;
// true when it was. Logger "storeKeyInKeyChain".
bool storeKeyInKeyChain(std::string const& keyName, std::string const& account, std::string const& value);

// The value of (keyName, account) into `value`; true when it was read, and
// `value` is assigned only then. A missing value is logged at warning level
// ("Could not find keychain element ..."). Logger "getKeyFromKeyChain".
bool getKeyFromKeyChain(std::string const& keyName, std::string const& account, std::string& value);

// The same, giving the value itself: empty when there is none.
std::string getKeyFromKeyChain(std::string const& keyName, std::string const& account);

} // namespace common::util
