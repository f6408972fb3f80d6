#pragma once
// The command line as a parameter layer.
//
// Every role receives its settings as a dash and a key followed by the value
// ("-InstallationId abc123"), and bare switches ("-regsvc"), which read "1".
// The program path (argv[0]) is never looked at. A token of at least two
// characters that starts with a dash is a key (one dash removed, so "--A" is
// the key "-A"); the token after it is its value unless it is itself a key.
// Tokens that are neither keys nor values are ignored, and the last
// occurrence of a repeated key wins. Keys are case-sensitive.

#include <map>
#include <string>
#include <vector>

#include "service-runtime/params/iparams.h"

namespace common {

class CommandLineParams final : public IParams {
public:
    // Every process uses AccessLevel::ReadRemove: the layered object may drop
    // a consumed switch but never writes here.
    CommandLineParams(std::vector<std::string> const& arguments, AccessLevel accessLevel);

    AccessLevel accessLevel() const override { return accessLevel_; }
    std::string getValue(std::string const& key, std::string const& defaultValue) const override;
    // Only at ReadWrite, and only for a key that is absent.
    bool setValue(std::string const& key, std::string const& value, bool persist) override;
    bool hasValue(std::string const& key) const override;
    // Refused (with an assertion) at ReadOnly; otherwise true, also for an absent key.
    bool removeValue(std::string const& key) override;
    std::set<std::string> getKeys() const override;

private:
    std::map<std::string, std::string> entries_;
    AccessLevel accessLevel_;
};

struct CommandLineArgs {
    // The command-line form of a key: "-" followed by the key.
    static std::string getParamString(const char* key);
};

} // namespace common
