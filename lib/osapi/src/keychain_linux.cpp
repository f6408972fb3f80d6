/*
 * Stores keychain items in one JSON file, with each secret hex-encoded and the other attributes
 * kept as optional strings and a port. Every operation takes an flock on a sibling ".lock" file.
 * `find` holds it shared and only loads. `add` and `remove` go through `change`, which prepares a
 * 0700 folder, holds the lock exclusively, loads, edits and saves the whole file again. A file
 * that fails to decode during a change is renamed aside, so the next change starts from an empty
 * store. `userKeychain` asks `userKeychainPath` for the location on every operation, while
 * `openFileKeychain` fixes one path.
 */
#include "osapi/keychain.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/algorithm/hex.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "jsontext/parse.h"
#include "osapi/files.h"
#include "osapi/system_root.h"
#include "osapi/user_database.h"

namespace osapi {

std::string keychainStatusMessage(KeychainStatus status)
{
    switch (status) {
    case KeychainStatus::Success:
        return "No error.";
    case KeychainStatus::IoError:
        return "An I/O error occurred while reading or writing the keychain.";
    case KeychainStatus::BadParameter:
        return "One or more parameters passed to a function were not valid.";
    case KeychainStatus::DuplicateItem:
        return "The specified item already exists in the keychain.";
    case KeychainStatus::ItemNotFound:
        return "The specified item could not be found in the keychain.";
    case KeychainStatus::DecodeError:
        return "Unable to decode the provided data.";
    }
    // Reached only for values outside the named statuses; they are reported with their number.
    return "Unknown keychain status " + std::to_string(static_cast<int>(status)) + ".";
}

namespace {

using Items = std::vector<KeychainItem>;

// ---- the file's form: {"items": [{"class": "genp", "label": ..., "data": "<hex>"}, ...]} ----

constexpr const char* kGeneric = "genp";
// The value of "class" for internet passwords; decoding rejects any class other than these two.
constexpr const char* kInternet = "inet";

// An absent attribute writes no member, so decoding reads it back as absent. StringRef does not
// copy the key, and every caller passes a string literal.
void addString(rapidjson::Value& object, const char* name, std::optional<std::string> const& text,
               rapidjson::Document::AllocatorType& allocator)
{
    if (text)
        object.AddMember(rapidjson::StringRef(name),
                         rapidjson::Value(text->data(), static_cast<rapidjson::SizeType>(text->size()), allocator),
                         allocator);
}

// Every class other than GenericPassword is written as "inet". The port is written as an unsigned
// number. The data becomes uppercase hex, so the bytes {0x01, 0xAB} become "01AB".
std::string encodeItems(Items const& items)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (auto const& item : items) {
        auto const& attributes = item.attributes;
        rapidjson::Value object(rapidjson::kObjectType);
        object.AddMember("class",
                         rapidjson::StringRef(attributes.itemClass == KeychainItemClass::GenericPassword ? kGeneric
                                                                                                       : kInternet),
                         allocator);
        addString(object, "label", attributes.label, allocator);
        addString(object, "account", attributes.account, allocator);
        addString(object, "service", attributes.service, allocator);
        addString(object, "server", attributes.server, allocator);
        addString(object, "protocol", attributes.protocol, allocator);
        if (attributes.port)
            object.AddMember("port", static_cast<unsigned>(*attributes.port), allocator);
        addString(object, "data", boost::algorithm::hex(item.data), allocator);
        list.PushBack(object, allocator);
    }
    document.AddMember("items", list, allocator);

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// A missing member is accepted and leaves `out` untouched; a member that is not a string makes the
// whole decode fail.
bool readString(rapidjson::Value const& object, const char* name, std::optional<std::string>& out)
{
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd())
        return true;
    if (!member->value.IsString())
        return false;
    out.emplace(member->value.GetString(), member->value.GetStringLength());
    return true;
}

// All or nothing: one malformed item, class, port or data string rejects the whole file, which
// `load` reports as DecodeError.
std::optional<Items> decodeItems(std::string const& text)
{
    rapidjson::Document document;
    if (!jsontext::parse(document, text) || !document.IsObject())
        return std::nullopt;
    const auto list = document.FindMember("items");
    if (list == document.MemberEnd() || !list->value.IsArray())
        return std::nullopt;

    Items items;
    for (auto const& object : list->value.GetArray()) {
        if (!object.IsObject())
            return std::nullopt;
        KeychainItem item;
        auto& attributes = item.attributes;
        std::optional<std::string> itemClass, data;
        if (!readString(object, "class", itemClass) || !readString(object, "label", attributes.label)
            || !readString(object, "account", attributes.account) || !readString(object, "service", attributes.service)
            || !readString(object, "server", attributes.server)
            || !readString(object, "protocol", attributes.protocol) || !readString(object, "data", data))
            return std::nullopt;
        // A missing class is nullopt and equals neither name, so it is rejected.
        if (itemClass == kGeneric)
            attributes.itemClass = KeychainItemClass::GenericPassword;
        else if (itemClass == kInternet)
            attributes.itemClass = KeychainItemClass::InternetPassword;
        else
            return std::nullopt;
        if (const auto port = object.FindMember("port"); port != object.MemberEnd()) {
            // The port must be a non-negative integer no larger than 65535; 70000 or -1 rejects
            // the file.
            if (!port->value.IsUint() || port->value.GetUint() > UINT16_MAX)
                return std::nullopt;
            attributes.port = static_cast<std::uint16_t>(port->value.GetUint());
        }
        // unhex throws on an odd length or a non-hex digit. A missing "data" member decodes to
        // empty data.
        try {
            item.data = boost::algorithm::unhex(data.value_or(""));
        } catch (std::exception const&) {
            return std::nullopt;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// ---- matching ----

template <class T>
bool matchesAttribute(std::optional<T> const& wanted, std::optional<T> const& present)
{
    // An attribute left out of the query matches any value, including absence.
    return !wanted || wanted == present;
}

// The class must always be equal; the other attributes are compared only when the query sets them.
bool matches(KeychainAttributes const& query, KeychainAttributes const& item)
{
    return query.itemClass == item.itemClass && matchesAttribute(query.label, item.label)
        && matchesAttribute(query.account, item.account) && matchesAttribute(query.service, item.service)
        && matchesAttribute(query.server, item.server) && matchesAttribute(query.protocol, item.protocol)
        && matchesAttribute(query.port, item.port);
}

// The identity used to refuse duplicates, which is narrower than `matches`. Generic items are
// keyed by account and service; internet items by account, server, protocol and port. The label is
// never part of it. Absent values count as empty or 0, so an absent port equals port 0.
bool sameKey(KeychainAttributes const& a, KeychainAttributes const& b)
{
    if (a.itemClass != b.itemClass || a.account.value_or("") != b.account.value_or(""))
        return false;
    if (a.itemClass == KeychainItemClass::GenericPassword)
        return a.service.value_or("") == b.service.value_or("");
    return a.server.value_or("") == b.server.value_or("") && a.protocol.value_or("") == b.protocol.value_or("")
        && a.port.value_or(0) == b.port.value_or(0);
}

// ---- the store on disk ----

class FileKeychain final : public IKeychain {
public:
    explicit FileKeychain(std::function<std::filesystem::path()> location) : location_(std::move(location)) {}

    // Internet items need a server. A generic item without a label takes its service as the label,
    // which stays absent when the service is absent too. The duplicate check runs under the
    // exclusive lock, so two racing adds cannot both store the same key.
    KeychainStatus add(KeychainItem const& item) override
    {
        KeychainItem stored = item;
        auto& attributes = stored.attributes;
        if (attributes.itemClass == KeychainItemClass::InternetPassword && !attributes.server)
            return KeychainStatus::BadParameter;
        if (attributes.itemClass == KeychainItemClass::GenericPassword && !attributes.label)
            attributes.label = attributes.service;

        return change([&](Items& items) {
            for (auto const& existing : items)
                if (sameKey(existing.attributes, attributes))
                    return KeychainStatus::DuplicateItem;
            items.push_back(std::move(stored));
            return KeychainStatus::Success;
        });
    }

    // Deletes every matching item, so a query that sets only the class empties that whole class.
    KeychainStatus remove(KeychainAttributes const& query) override
    {
        return change([&](Items& items) {
            const auto removed = std::erase_if(items, [&](KeychainItem const& item) {
                return matches(query, item.attributes);
            });
            return removed > 0 ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
        });
    }

    // A `limit` of 0 means no limit. Matches are moved out of the freshly loaded copy, and `found`
    // is cleared first, so it is empty on every failure.
    KeychainStatus find(KeychainAttributes const& query, std::size_t limit, Items& found) const override
    {
        found.clear();
        const auto file = location_();
        std::error_code error;
        // symlink_status reports a link itself, even a dangling one, as existing, so a link is not
        // mistaken for a missing store.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, error)))
            return KeychainStatus::ItemNotFound; // nothing stored yet: no need to create anything
        // The folder must be a real folder owned by this user; this is checked before the lock
        // file is created inside it.
        if (!isOwnFolder(file.parent_path()))
            return KeychainStatus::IoError;

        const Descriptor lock = openRetrying(lockPath(file), O_RDWR | O_CREAT | O_NOFOLLOW, 0600, error);
        if (error || !takeLock(lock.get(), LOCK_SH))
            return KeychainStatus::IoError;
        Items items;
        if (const auto status = load(file, items); status != KeychainStatus::Success)
            return status;
        for (auto& item : items) {
            if (limit != 0 && found.size() == limit)
                break;
            if (matches(query, item.attributes))
                found.push_back(std::move(item));
        }
        return found.empty() ? KeychainStatus::ItemNotFound : KeychainStatus::Success;
    }

private:
    // `file` is taken by value, so the += extends a copy: "x.json" gives "x.json.lock".
    static std::filesystem::path lockPath(std::filesystem::path file) { return file += ".lock"; }

    // Blocks until the lock is granted and retries when a signal interrupts the wait.
    static bool takeLock(int fd, int operation)
    {
        int result;
        do
            result = ::flock(fd, operation);
        while (result != 0 && errno == EINTR);
        return result == 0;
    }

    // A real folder (no link) of this user.
    static bool isOwnFolder(std::filesystem::path const& folder, mode_t* mode = nullptr)
    {
        // lstat does not follow links, so a link to a folder fails the S_ISDIR test.
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            return false;
        if (mode)
            *mode = status.st_mode & 07777;
        return true;
    }

    // The folder exists, is a real folder of this user, and only this user
    // may enter it.
    static bool prepareFolder(std::filesystem::path const& folder)
    {
        std::error_code error;
        // Missing parents are created with default modes and errors are ignored; only the last
        // folder is made 0700. An existing folder with mode 0755 is chmod-ed to 0700.
        std::filesystem::create_directories(folder.parent_path(), error);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        mode_t mode = 0;
        return isOwnFolder(folder, &mode) && (mode == 0700 || ::chmod(folder.c_str(), 0700) == 0);
    }

    // A missing store file counts as success with no items, so the first `add` starts from an
    // empty list. The file is read without a size limit.
    static KeychainStatus load(std::filesystem::path const& file, Items& items)
    {
        std::error_code error;
        const Descriptor fd = openRegularFile(file, O_NOFOLLOW, error);
        if (error)
            return error == std::errc::no_such_file_or_directory ? KeychainStatus::Success : KeychainStatus::IoError;
        const auto text = readUpTo(fd.get(), SIZE_MAX, error);
        if (error)
            return KeychainStatus::IoError;
        auto decoded = decodeItems(text);
        if (!decoded)
            return KeychainStatus::DecodeError;
        items = std::move(*decoded);
        return KeychainStatus::Success;
    }

    // Under the exclusive lock: the store that could not be decoded makes
    // way for a new one, and stays there to be looked at.
    static void keepAside(std::filesystem::path const& file)
    {
        // "x.json" becomes "x.json.corrupt", replacing any earlier copy, and a failed rename is
        // ignored. `change` still returns DecodeError, and the next change finds no file and
        // starts empty.
        auto aside = file;
        aside += ".corrupt";
        ::rename(file.c_str(), aside.c_str());
    }

    // Readers see the old items or the new ones, never a part.
    static KeychainStatus save(std::filesystem::path const& file, Items const& items)
    {
        // A true result from replaceFile is taken as failure; the ".tmp" suffix and
        // FlushToDisk::Yes are passed through to it.
        return replaceFile(file, encodeItems(items), 0600, ".tmp", FlushToDisk::Yes) ? KeychainStatus::IoError
                                                                                      : KeychainStatus::Success;
    }

    // Loads the items, lets `edit` change them and saves them when it
    // reports success, all under the exclusive lock.
    KeychainStatus change(std::function<KeychainStatus(Items&)> const& edit)
    {
        // The order is: folder, lock, load, edit, save. If `edit` returns anything other than
        // Success, nothing is written.
        const auto file = location_();
        if (!prepareFolder(file.parent_path()))
            return KeychainStatus::IoError;
        std::error_code error;
        const Descriptor lock = openRetrying(lockPath(file), O_RDWR | O_CREAT | O_NOFOLLOW, 0600, error);
        if (error || !takeLock(lock.get(), LOCK_EX))
            return KeychainStatus::IoError;
        Items items;
        if (const auto status = load(file, items); status != KeychainStatus::Success) {
            if (status == KeychainStatus::DecodeError)
                keepAside(file);
            return status;
        }
        if (const auto status = edit(items); status != KeychainStatus::Success)
            return status;
        return save(file, items);
    }

    // Called at the start of every operation, so the store's path can differ from one call to the
    // next.
    std::function<std::filesystem::path()> location_;
};

} // namespace

std::unique_ptr<IKeychain> openFileKeychain(std::filesystem::path file)
{
    // The lambda owns its copy of the path and returns it on every call.
    return std::make_unique<FileKeychain>([file = std::move(file)] { return file; });
}

std::filesystem::path userKeychainPath()
{
    return systemPath(homeFolder() + "/Library/Keychains/login-keychain.json");
}

IKeychain& userKeychain()
{
    // Built once; `userKeychainPath` is passed as the location function, so the home folder is
    // looked up again on each operation.
    static FileKeychain keychain(userKeychainPath);
    return keychain;
}

} // namespace osapi
