#pragma once
// The process's settings: one object stacking parameter layers by priority.
//
// Reading a key visits the layers from the highest priority down and answers
// the first non-empty value; a value of exactly "(null)" ends the search with
// the empty text, hiding every lower layer and the caller's default. Writing
// goes to every ReadWrite layer, removing to every layer that is not
// ReadOnly. All operations hold one recursive mutex, also while they call
// into the layers, so a Params may be used from any thread and lock()/unlock()
// make a caller's sequence of calls atomic.
//
// The service roles stack, highest first: 6 the bundle's extended attribute,
// 5 "leavebehind.json", 4 the command line, 2 the role's own JSON file,
// 1 the machine facts, 0 "mandatory.json".

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "service-runtime/params/iparams.h"

namespace common {

class ILogger;

class IParamsLayer : public IParams {
public:
    // Stacks `layer` at `priority`. An occupied priority keeps its layer
    // (the offered one is dropped with a warning) unless `replace` is true.
    virtual void addLayer(std::unique_ptr<IParams> layer, int priority, bool replace) = 0;
    // Whether the layers holding `key` disagree on its value (logged when they do).
    virtual bool checkConsistency(std::string const& key) = 0;
    // Whether any key is inconsistent.
    virtual bool checkConsistency() = 0;
};

class Params final : public IParamsLayer {
public:
    Params();
    ~Params() override;

    void lock() override;
    void unlock() override;

    // Not meaningful for the stack: a failed assertion, and ReadWrite.
    AccessLevel accessLevel() const override;

    std::string getValue(std::string const& key, std::string const& defaultValue) const override;
    // True when at least one ReadWrite layer took the value.
    bool setValue(std::string const& key, std::string const& value, bool persist) override;
    // True when getValue() gives a non-empty text.
    bool hasValue(std::string const& key) const override;
    // True when every removable layer reported success and no read-only layer
    // still supplies a value.
    bool removeValue(std::string const& key) override;
    // The keys of all layers.
    std::set<std::string> getKeys() const override;
    // "Param layer Id: <priority>\n" and the layer's own text, per layer from
    // the highest priority down.
    std::string toString() const override;

    void addLayer(std::unique_ptr<IParams> layer, int priority, bool replace) override;
    bool checkConsistency(std::string const& key) override;
    bool checkConsistency() override;

    // Writes the value of every key of `source` not in `excludedKeys` into the
    // JSON parameter file `file` (created when missing, other keys kept).
    static void persistAllParametersToFile(IParams const& source, std::filesystem::path const& file,
                                           std::set<std::string> const& excludedKeys);

private:
    mutable std::recursive_mutex mutex_;
    std::map<int, std::unique_ptr<IParams>, std::greater<int>> layers_;
    std::unique_ptr<ILogger> logger_;
};

} // namespace common
