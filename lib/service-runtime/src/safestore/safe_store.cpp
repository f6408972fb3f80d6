/*
 * Implements the key-value operations common to safe stores on top of two hooks, loadStore and
 * saveStore, that a platform subclass supplies. No map is cached: every call loads the whole map
 * again, and setValue and removeValue write the whole map back, so each change is a full
 * read-modify-write. If the load fails, queries return their empty or default answer and changes
 * report false. setValue needs ReadWrite, while removeValue refuses only ReadOnly.
 */
#include "service-runtime/safestore/safe_store.h"

#include "service-runtime/params/secret_parameters.h"
#include "common/util/assertion.h"
#include "common/util/containers.h"

namespace common {

SafeStore::SafeStore(AccessLevel accessLevel, IParams& parameters)
    : parameters_(parameters), accessLevel_(accessLevel)
{
}

IParams::AccessLevel SafeStore::accessLevel() const
{
    return accessLevel_;
}

std::string SafeStore::getValue(std::string const& key, std::string const& defaultValue) const
{
    const auto store = loadStore();
    if (!store)
        return defaultValue;
    const auto entry = store->find(key);
    return entry != store->end() ? entry->second : defaultValue;
}

// The unnamed flag is ignored. The change succeeds only when the whole map both loads and saves
// again.
bool SafeStore::setValue(std::string const& key, std::string const& value, bool)
{
    if (accessLevel_ != AccessLevel::ReadWrite) {
        BOOST_ASSERT_MSG(false, "SafeStore value can't be modified in read-only mode");
        return false;
    }
    auto store = loadStore();
    if (!store)
        return false;
    store->insert_or_assign(key, value);
    return saveStore(*store);
}

bool SafeStore::hasValue(std::string const& key) const
{
    const auto store = loadStore();
    return store && store->contains(key);
}

bool SafeStore::removeValue(std::string const& key)
{
    if (accessLevel_ == AccessLevel::ReadOnly) {
        BOOST_ASSERT_MSG(false, "SafeStore value can't be removed in read-only mode");
        return false;
    }
    auto store = loadStore();
    // Removing a key that is not there reports false and writes nothing.
    if (!store || store->erase(key) == 0)
        return false;
    return saveStore(*store);
}

std::set<std::string> SafeStore::getKeys() const
{
    const auto store = loadStore();
    return store ? util::extractKeys(*store) : std::set<std::string>{};
}

// Lists key names only, each with the mask constant in place of its value, so stored values stay
// out of the text.
std::string SafeStore::toString() const
{
    std::string text;
    for (auto const& key : getKeys())
        text.append(key).append(": ").append(kMaskedParameterValue).append("\n");
    return text;
}

void SafeStore::clear()
{
    // Writes an empty map straight away, with no load first. The save's result is dropped.
    saveStore({});
}

} // namespace common
