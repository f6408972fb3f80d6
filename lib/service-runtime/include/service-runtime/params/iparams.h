#pragma once
// A key/value store of settings, and the typed access on top of it.
//
// Keys and values are UTF-8 texts. A process keeps all its settings in one
// layered common::Params (see params.h); each layer of it (the command line,
// a JSON file, machine facts, the bundle's extended attribute) is an IParams
// itself, and so is the encrypted safe store.
//
// A layer answers getValue() with its stored text, which may be empty, or the
// caller's default when it has no entry. An empty text counts as "no value"
// for the layered lookup. Booleans are stored as "1" and "0".

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace common {

class IParams {
public:
    // What the layered object may do with a layer. It writes only to
    // ReadWrite layers and removes from every layer that is not ReadOnly.
    enum class AccessLevel : std::int32_t {
        ReadOnly = 0,
        ReadRemove = 1, // removals only (the command line)
        ReadWrite = 2,
    };

    virtual ~IParams() = default;

    // Let a caller make a sequence of calls atomic; only the layered object locks.
    virtual void lock() {}
    virtual void unlock() {}

    virtual AccessLevel accessLevel() const = 0;
    virtual bool isRegistryLayer() const { return false; }

    // The stored text of `key`, or `defaultValue` when there is no entry.
    virtual std::string getValue(std::string const& key, std::string const& defaultValue) const = 0;
    // Stores `value`; a layer refuses (false, nothing changed) what its access
    // level does not allow. `persist` is carried but ignored; callers pass false.
    virtual bool setValue(std::string const& key, std::string const& value, bool persist) = 0;
    // Whether there is an entry for `key`, also one with an empty value.
    virtual bool hasValue(std::string const& key) const = 0;
    virtual bool removeValue(std::string const& key) = 0;
    virtual std::set<std::string> getKeys() const = 0;

    // For the log: one "<key>: <value>\n" line per key in sorted order, with
    // secret values masked (see secret_parameters.h).
    virtual std::string toString() const;

    // Reads `text` (a value, not a key) as formatted stream input of T does:
    // leading blanks skipped, the longest numeric prefix used, the rest
    // ignored; out-of-range values give the nearest limit; no number gives 0.
    // bool reads an integer (0 false, any other true; the words true/false
    // read false); unsigned char is the code of the first non-blank character.
    // Instantiated for bool, the character, integer and floating-point types.
    template <class T>
    T valueAs(std::string const& text) const;

    // Empty when the key has no entry; otherwise valueAs() of its value, which
    // is engaged even when the text holds no number.
    template <class T>
    std::optional<T> tryGetValueAs(std::string const& key) const;

    // Writes the decimal form of `value` ("1"/"0" for bool) with setValue().
    template <class T>
    bool setValueAs(std::string const& key, T const& value);

    // Writes the current value of every listed key that has one back with
    // setValue(). On the layered object this copies, say, a command-line value
    // into the writable files so that it outlives the process.
    void persistArguments(std::set<std::string> const& keys);
};

} // namespace common
