/*
 * An in-memory IParams for tests. Values live in a std::map, and reads fall back to the caller's
 * default. The access level is fixed when the layer is made. With `refuses` set, setValue and
 * removeValue return false and leave the map untouched, so a test can drive a caller's failure
 * path. values() lets a test inspect the map directly. An optional counter is incremented once
 * when the layer is destroyed, so a test can see when an owner released it.
 */
#pragma once
// A parameter layer for tests: a map with a chosen access level that can be
// told to refuse writes and removals, and that counts its destruction.

#include <map>
#include <memory>
#include <string>

#include "service-runtime/params/iparams.h"
#include "common/util/containers.h"

class MapLayer final : public common::IParams {
public:
    explicit MapLayer(AccessLevel level, std::map<std::string, std::string> values = {}, bool refuses = false,
                      int* destroyed = nullptr)
        : level_(level), values_(std::move(values)), refuses_(refuses), destroyed_(destroyed)
    {
    }
    // The counter is not owned. It must outlive the layer, or be null.
    ~MapLayer() override
    {
        if (destroyed_)
            ++*destroyed_;
    }

    static std::unique_ptr<MapLayer> make(AccessLevel level, std::map<std::string, std::string> values = {},
                                          bool refuses = false, int* destroyed = nullptr)
    {
        return std::make_unique<MapLayer>(level, std::move(values), refuses, destroyed);
    }

    AccessLevel accessLevel() const override { return level_; }
    std::string getValue(std::string const& key, std::string const& defaultValue) const override
    {
        const auto it = values_.find(key);
        return it != values_.end() ? it->second : defaultValue;
    }
    // The third flag is ignored. Writing an existing key overwrites its value.
    bool setValue(std::string const& key, std::string const& value, bool) override
    {
        if (refuses_)
            return false;
        values_[key] = value;
        return true;
    }
    bool hasValue(std::string const& key) const override { return values_.contains(key); }
    // When not refusing, removing a key that is absent still reports success.
    bool removeValue(std::string const& key) override
    {
        if (refuses_)
            return false;
        values_.erase(key);
        return true;
    }
    std::set<std::string> getKeys() const override { return common::util::extractKeys(values_); }

    std::map<std::string, std::string> const& values() const { return values_; }

private:
    AccessLevel level_;
    std::map<std::string, std::string> values_;
    bool refuses_;
    int* destroyed_;
};
