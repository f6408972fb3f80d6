#pragma once
// Facts of the machine as a parameter layer, and the interface language.
//
// The layer holds "HostId": the MD5 digest (lower-case hex) of the platform
// serial number. It is empty when the machine has no serial; a lower layer
// may then supply it.

#include <map>
#include <string>
#include <vector>

#include "service-runtime/params/iparams.h"

namespace osapi {
class IMachineIdentity;
class IPreferredLanguages;
} // namespace osapi

namespace common {

class ComputerParams : public IParams {
public:
    // The interface languages the product is translated into, lower case.
    static std::vector<std::string> const& approvedLanguages();

    explicit ComputerParams(osapi::IMachineIdentity const& machine = defaultMachineIdentity());
    ~ComputerParams() override;

    // The lower-case hex MD5 of the platform serial number; empty when there is none.
    static std::string getEncryptionHostId(osapi::IMachineIdentity const& machine = defaultMachineIdentity());

    // Whether `languageId` is exactly one of approvedLanguages().
    static bool isLanguageApproved(std::string const& languageId);
    // The approved language id for the user's first preferred language:
    // the whole tag in lower case when approved ("pt-br"), else its first
    // two letters when approved ("de" for de-AT), with "zh-tw" for Chinese
    // written in Taiwan; "en" otherwise and when the user prefers none.
    static std::string getCurrentLocale(osapi::IPreferredLanguages const& languages = defaultPreferredLanguages());

    AccessLevel accessLevel() const override { return AccessLevel::ReadOnly; }
    std::string getValue(std::string const& key, std::string const& defaultValue) const override;
    // Stores the value whatever the access level (the layered object writes
    // only to ReadWrite layers).
    bool setValue(std::string const& key, std::string const& value, bool persist) override;
    bool hasValue(std::string const& key) const override;
    // Refused.
    bool removeValue(std::string const& key) override;
    std::set<std::string> getKeys() const override;

protected:
    static osapi::IMachineIdentity const& defaultMachineIdentity();
    static osapi::IPreferredLanguages const& defaultPreferredLanguages();

    std::map<std::string, std::string> values_;
};

// The machine facts as a writable in-memory layer: the read-write layer of
// the processes that keep nothing on disk (session window, remote control,
// standalone network checker). What is written lives as long as the process.
class WritableInMemoryParams final : public ComputerParams {
public:
    using ComputerParams::ComputerParams;

    AccessLevel accessLevel() const override { return AccessLevel::ReadWrite; }
    // Erases the key; true also for an absent key.
    bool removeValue(std::string const& key) override;
    // Every key held, not only "HostId": the layered object lists, dumps and
    // checks what was written here.
    std::set<std::string> getKeys() const override;
};

} // namespace common
