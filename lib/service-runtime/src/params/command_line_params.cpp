/*
 * Reads "-key value" pairs from a command line into a map and serves them as parameters. Keys are
 * stored without their dash.
 */
#include "service-runtime/params/command_line_params.h"

#include "common/util/assertion.h"
#include "common/util/containers.h"
#include <fmt/format.h>

namespace common {

namespace {

constexpr std::string_view kSwitchOn = "1";

bool isKey(std::string const& token)
{
    // A lone "-" is therefore a value, not a key.
    return token.size() >= 2 && token.front() == '-';
}

} // namespace

CommandLineParams::CommandLineParams(std::vector<std::string> const& arguments, AccessLevel accessLevel)
    : accessLevel_(accessLevel)
{
    // Index 0, the program name, is skipped, and values that follow no key are passed over.
    for (std::size_t i = 1; i < arguments.size();) {
        if (!isKey(arguments[i])) {
            ++i;
            continue;
        }
        // A key without a value is a switch that is on.
        const bool hasValue = i + 1 < arguments.size() && !isKey(arguments[i + 1]);
        // Example: prog -a x -b -n -5 z gives a=x, b=1, n=1 and 5=z, because "-5" looks like a
        // key. A repeated key keeps its last value.
        entries_.insert_or_assign(arguments[i].substr(1), hasValue ? arguments[i + 1] : std::string(kSwitchOn));
        i += hasValue ? 2 : 1;
    }
}

std::string CommandLineParams::getValue(std::string const& key, std::string const& defaultValue) const
{
    const auto it = entries_.find(key);
    return it != entries_.end() ? it->second : defaultValue;
}

bool CommandLineParams::setValue(std::string const& key, std::string const& value, bool)
{
    if (accessLevel_ != AccessLevel::ReadWrite)
        return false;
    // Never overwrites: an existing key gives false and keeps its value.
    return entries_.emplace(key, value).second;
}

bool CommandLineParams::hasValue(std::string const& key) const
{
    return entries_.contains(key);
}

bool CommandLineParams::removeValue(std::string const& key)
{
    // Every level but ReadOnly may remove, and an absent key still gives true.
    if (accessLevel_ == AccessLevel::ReadOnly) {
        BOOST_ASSERT_MSG(false, "CommandLineParams value can't be removed in read-only mode");
        return false;
    }
    entries_.erase(key);
    return true;
}

std::set<std::string> CommandLineParams::getKeys() const
{
    return util::extractKeys(entries_);
}

std::string CommandLineArgs::getParamString(const char* key)
{
    // A null key gives just "-".
    return fmt::format("-{}", key ? key : "");
}

} // namespace common
