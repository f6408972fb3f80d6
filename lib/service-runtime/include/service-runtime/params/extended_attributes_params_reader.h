#pragma once
// The application bundle's extended attribute as a read-only parameter layer.
//
// The attribute holds one JSON object whose members are parameters; the
// service roles stack it above every other layer. Values read as in the JSON
// parameter files (json_params.h). A missing or unreadable attribute, or one
// that is no JSON object, gives an empty layer. An attribute written with
// stray bytes after a flat object is still read: after a failed parse the
// text is cut after its first "}" and parsed once more.

#include <filesystem>
#include <memory>
#include <string>

#include <rapidjson/fwd.h>

#include "service-runtime/params/iparams.h"

namespace osapi {
class IExtendedAttributes;
}

namespace common {

class ILogger;

class ExtendedAttributesParamsReader final : public IParams {
public:
    // Reads attribute `attributeName` of the running application's bundle
    // ("<Name>.app", or the folder of a bare executable).
    explicit ExtendedAttributesParamsReader(std::string const& attributeName);
    // Reads attribute `attributeName` of `bundlePath` through `attributes`.
    ExtendedAttributesParamsReader(std::string const& attributeName, std::filesystem::path const& bundlePath,
                                   osapi::IExtendedAttributes const& attributes);
    ~ExtendedAttributesParamsReader() override;

    AccessLevel accessLevel() const override { return accessLevel_; }
    std::string getValue(std::string const& key, std::string const& defaultValue) const override;
    // Refused, silently.
    bool setValue(std::string const& key, std::string const& value, bool persist) override;
    bool hasValue(std::string const& key) const override;
    // Refused, silently.
    bool removeValue(std::string const& key) override;
    std::set<std::string> getKeys() const override;

private:
    std::string readAttribute(std::string const& attributeName, std::filesystem::path const& bundlePath,
                              osapi::IExtendedAttributes const& attributes) const;
    void parse(std::string const& text);

    std::unique_ptr<rapidjson::Document> document_;
    std::unique_ptr<ILogger> logger_;
    AccessLevel accessLevel_ = AccessLevel::ReadOnly;
};

} // namespace common
