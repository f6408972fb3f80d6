#pragma once
// The safe store: a small encrypted key/value store with the shape of a
// parameter layer.
//
// Its whole content, a map of texts to texts, lives encrypted in the one
// parameter "Encrypted" of the process parameters, so it is persisted where
// that parameter is (the role's writable JSON file) and can travel on a
// command line together with "Salt". The store keeps nothing decrypted:
// every read loads the whole map from the parameter and every change writes
// the whole map back. It is meant for a handful of short entries, used from
// one thread (the main thread) at a time.
//
// Stored form of "Encrypted", outermost first: standard Base64 with "="
// padding; AES-256-CBC with PKCS#7 padding under the store's key and IV (no
// header, no per-save IV: the same content always gives the same text);
// compact JSON of one object whose members are the entries in ascending byte
// order of their keys, every value a string. Content that cannot be read
// (another machine's key, another salt, damaged or not Base64) reads as an
// empty store, with a line in the log; the next change replaces it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

#include "service-runtime/params/iparams.h"

namespace common {

class ISafeStore : public IParams {
public:
    // A read-write store in the parameter "Encrypted" of `parameters`, which
    // must outlive it. Key and IV are derived from `keyBytes` (the text of
    // "HostId") and `saltBytes` (the text of "Salt", folded into 8 bytes by
    // exclusive-or at position i modulo 8) with EVP_BytesToKey (AES-256-CBC,
    // SHA-1, 5 iterations); they are never stored. Never empty; should the
    // cipher library fail, the failure is logged and the store reads as empty
    // and refuses changes.
    static std::unique_ptr<ISafeStore> create(IParams& parameters, std::vector<unsigned char> const& keyBytes,
                                              std::vector<unsigned char> const& saltBytes);

    // Stores the empty map (the parameter then holds the encryption of "{}").
    virtual void clear() = 0;
};

class SafeStore : public ISafeStore {
public:
    using Map = std::map<std::string, std::string>;

    SafeStore(AccessLevel accessLevel, IParams& parameters);

    AccessLevel accessLevel() const override;

    // The stored value, also an empty one; `defaultValue` when the key is
    // absent or the store cannot be loaded.
    std::string getValue(std::string const& key, std::string const& defaultValue) const override;
    // Loads, sets the entry and saves the whole map; the save's result. Only
    // at ReadWrite (otherwise a failed assertion and false). `persist` is ignored.
    bool setValue(std::string const& key, std::string const& value, bool persist) override;
    bool hasValue(std::string const& key) const override;
    // False, nothing written, for an absent key and at ReadOnly (with a
    // failed assertion); otherwise the save's result.
    bool removeValue(std::string const& key) override;
    std::set<std::string> getKeys() const override;
    // For the log: every value is a secret, so each shows as "$$$".
    std::string toString() const override;

    void clear() override;

    // The stored map (empty when nothing readable is stored).
    virtual boost::system::result<Map> loadStore() const = 0;
    // Writes the map to the parameter; false when it cannot be encrypted or
    // the parameter refuses it.
    virtual bool saveStore(Map const& store) = 0;

protected:
    // Where "Encrypted" is read and written; not owned.
    IParams& parameters_;

private:
    AccessLevel accessLevel_;
};

} // namespace common
