#pragma once
// The user's keychain: password items found by their attributes.
//
// Two classes of item: generic passwords (named by a service and an account)
// and internet passwords (a server, a protocol, a port and an account). Any
// item may carry a label. A generic password added without a label is given
// its service as label, so an item stored by service is found by label too.
//
// Calls answer with the keychain's status codes. Item data are bytes; the
// program stores UTF-8 text in them. Nothing here writes a log line: the data
// are secrets and the callers decide what to report.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace osapi {

enum class KeychainStatus : int {
    Success = 0,
    IoError = -36,       // the store could not be read, written or locked
    BadParameter = -50,  // an item without the attributes its class needs
    DuplicateItem = -25299,
    ItemNotFound = -25300,
    DecodeError = -26275, // the store exists but cannot be read as one
};

// The status's description, e.g. "The specified item could not be found in
// the keychain."; "Unknown keychain status <n>." for other values.
std::string keychainStatusMessage(KeychainStatus status);

enum class KeychainItemClass {
    GenericPassword,
    InternetPassword,
};

// The protocol attribute of internet passwords saved for an HTTPS proxy.
inline constexpr std::string_view kKeychainProtocolHttpsProxy = "htps";

// The attributes of an item. In a query, the attributes that must match
// exactly; an absent one matches anything.
struct KeychainAttributes {
    KeychainItemClass itemClass = KeychainItemClass::GenericPassword;
    std::optional<std::string> label{};
    std::optional<std::string> account{};
    std::optional<std::string> service{};      // generic passwords
    std::optional<std::string> server{};       // internet passwords
    std::optional<std::string> protocol{};     // internet passwords, a four-letter code
    std::optional<std::uint16_t> port{};       // internet passwords

    friend bool operator==(KeychainAttributes const&, KeychainAttributes const&) = default;
};

struct KeychainItem {
    KeychainAttributes attributes{};
    std::string data{};
};

class IKeychain {
public:
    virtual ~IKeychain() = default;

    // Adds the item. DuplicateItem, nothing added, when an item of its class
    // has the same key: service and account for a generic password; server,
    // protocol, port and account for an internet password (an absent
    // attribute counts as empty). BadParameter for an internet password
    // without a server.
    virtual KeychainStatus add(KeychainItem const& item) = 0;

    // Deletes every item that matches the query; ItemNotFound when none does.
    virtual KeychainStatus remove(KeychainAttributes const& query) = 0;

    // The matching items, oldest first, at most `limit` of them (0: all);
    // ItemNotFound, and `found` left empty, when none matches.
    virtual KeychainStatus find(KeychainAttributes const& query, std::size_t limit,
                                std::vector<KeychainItem>& found) const = 0;
};

// A keychain kept in the file `file`. Its folder is created for the owner
// alone (mode 0700) and the file is readable by its owner alone (0600); every
// change rewrites the file atomically, and processes that share the file take
// turns through a lock on "<file>.lock". A symbolic link in place of the
// folder, the file or the lock is an IoError, never followed.
//
// A file that cannot be decoded is a DecodeError. find() leaves it alone;
// the first add() or remove() that meets it keeps it aside as
// "<file>.corrupt" (replacing an older one), changes nothing else and
// answers DecodeError, so that the next change starts a new store.
std::unique_ptr<IKeychain> openFileKeychain(std::filesystem::path file);

// Where the effective user's keychain lives:
// "<home>/Library/Keychains/login-keychain.json" under the system root, the
// home folder taken from the user database (else from HOME).
std::filesystem::path userKeychainPath();

// The effective user's keychain. Each call looks its file up again, so a
// change of the system root takes effect at once.
IKeychain& userKeychain();

} // namespace osapi
