/*
 * Combines parameter layers, each an IParams keyed by an integer priority, into one IParams. Reads
 * return the first non-empty value in layer order, and a layer may hide the layers after it with
 * the "(null)" marker. Writes and removals go to each layer whose access level allows them. Every
 * public method takes mutex_, and several call another locking method while holding it, so mutex_
 * must allow re-locking by the thread that holds it.
 */
#include "service-runtime/params/params.h"

#include "common/util/assertion.h"

#include "common/logging/ilogger.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/secret_parameters.h"

namespace common {

namespace {

// A layer holding this text answers the key as empty and hides the layers after it.
constexpr std::string_view kNullMarker = "(null)";

} // namespace

Params::Params() : logger_(ILogger::create("Params")) {}

Params::~Params() = default;

// lock and unlock expose mutex_ so callers can keep several calls together.
void Params::lock()
{
    mutex_.lock();
}

void Params::unlock()
{
    mutex_.unlock();
}

IParams::AccessLevel Params::accessLevel() const
{
    // The composite has no access level of its own; debug builds assert, and ReadWrite is
    // returned.
    BOOST_ASSERT_MSG(false, "Access level on params is not applicable");
    return AccessLevel::ReadWrite;
}

std::string Params::getValue(std::string const& key, std::string const& defaultValue) const
{
    std::lock_guard guard(mutex_);
    for (auto const& [priority, layer] : layers_) {
        // A layer without the key answers the empty default: skipped alike.
        auto value = layer->getValue(key, {});
        if (value.empty())
            continue;
        if (value == kNullMarker)
            return {};
        return value;
    }
    return defaultValue;
}

bool Params::setValue(std::string const& key, std::string const& value, bool)
{
    std::lock_guard guard(mutex_);
    int written = 0;
    // Each ReadWrite layer is written, not just the first one, so the layers stay in step.
    for (auto const& [priority, layer] : layers_) {
        if (layer->accessLevel() != AccessLevel::ReadWrite)
            continue;
        if (layer->setValue(key, value, false))
            ++written;
        else
            logger_->warning("SetValue failed. Key: %s", key.c_str());
    }
    // One successful layer is enough for success; failures in the other layers are only logged.
    if (written > 0)
        return true;
    logger_->debug("No Writable layer found, could not set value: %s: %s", key.c_str(),
                   loggableParameterValue(key, value).c_str());
    return false;
}

bool Params::hasValue(std::string const& key) const
{
    // True only for a non-empty value, so a key whose first value is "(null)" counts as absent.
    return !getValue(key, {}).empty();
}

bool Params::removeValue(std::string const& key)
{
    std::lock_guard guard(mutex_);
    bool result = true;
    // Every non-ReadOnly layer is asked to remove the key, and one failure makes the result false
    // even when the others succeed.
    for (auto const& [priority, layer] : layers_)
        if (layer->accessLevel() != AccessLevel::ReadOnly)
            result = layer->removeValue(key) && result;
    // Re-checks the merged view, so a value still seen in a read-only layer makes the removal
    // fail.
    if (hasValue(key)) {
        logger_->warning("Key '%s' still have a value after remove, the key is probably present in a read-only layer",
                         key.c_str());
        return false;
    }
    return result;
}

std::set<std::string> Params::getKeys() const
{
    std::lock_guard guard(mutex_);
    std::set<std::string> keys;
    for (auto const& [priority, layer] : layers_)
        keys.merge(layer->getKeys());
    return keys;
}

std::string Params::toString() const
{
    std::lock_guard guard(mutex_);
    std::string text;
    for (auto const& [priority, layer] : layers_)
        text.append("Param layer Id: ").append(std::to_string(priority)).append("\n").append(layer->toString());
    return text;
}

void Params::addLayer(std::unique_ptr<IParams> layer, int priority, bool replace)
{
    if (!layer)
        return;
    std::lock_guard guard(mutex_);
    // operator[] creates an empty slot for a new priority, and the test below treats that as free.
    auto& slot = layers_[priority];
    // An occupied priority keeps its layer unless replace is set; the new layer is then dropped.
    if (slot && !replace) {
        logger_->warning("New layer not added, as a layer already exists with priority %d", priority);
        return;
    }
    slot = std::move(layer);
}

bool Params::checkConsistency(std::string const& key)
{
    std::lock_guard guard(mutex_);
    std::map<int, std::string> values; // ascending priority
    // Compares the raw layer values, so "(null)" and "" take part as text here, unlike in
    // getValue.
    for (auto const& [priority, layer] : layers_)
        if (layer->hasValue(key))
            values.emplace(priority, layer->getValue(key, {}));
    // A key found in no layer counts as consistent.
    if (values.empty())
        return false;
    const auto& reference = values.begin()->second;
    bool consistent = true;
    for (auto const& [priority, value] : values)
        consistent = consistent && value == reference;
    // The result is true only for an inconsistency: layer 1 "a" and layer 2 "b" log "layer 1: a,
    // layer 2: b" and return true.
    if (consistent)
        return false;
    std::string list;
    for (auto const& [priority, value] : values) {
        if (!list.empty())
            list.append(", ");
        list.append("layer ").append(std::to_string(priority)).append(": ").append(loggableParameterValue(key, value));
    }
    logger_->warning("Inconsistency found for parameter %s: %s", key.c_str(), list.c_str());
    return true;
}

bool Params::checkConsistency()
{
    std::lock_guard guard(mutex_);
    bool inconsistent = false;
    for (auto const& key : getKeys())
        inconsistent = checkConsistency(key) || inconsistent;
    return inconsistent;
}

void Params::persistAllParametersToFile(IParams const& source, std::filesystem::path const& file,
                                        std::set<std::string> const& excludedKeys)
{
    auto const logger = ILogger::create("Params");
    logger->debug("Persisting all parameters to file: %s", file.c_str());
    // Loads any existing file first, so keys already in it are kept unless the source sets them
    // again.
    JsonFileParams target(file, AccessLevel::ReadWrite, {});
    std::size_t failed = 0;
    for (auto const& key : source.getKeys())
        if (!excludedKeys.contains(key) && !target.setValue(key, source.getValue(key, {}), false))
            ++failed;
    if (failed > 0)
        logger->error("Persisting parameters to file %s failed: %zu of them are not saved", file.c_str(), failed);
}

} // namespace common
