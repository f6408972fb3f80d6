/*
 * Reads one extended attribute of the application bundle and serves it as read-only parameters
 * parsed from JSON. Construction does all the work: readAttribute fetches the raw text, parse
 * fills the shared rapidjson document, and the document is forced to be an object so lookups
 * cannot fail on its type. The getters delegate to the static JsonParams helpers on that document,
 * while setValue and removeValue refuse every change.
 */
#include "service-runtime/params/extended_attributes_params_reader.h"

#include <cerrno>

#include <rapidjson/document.h>

#include "common/logging/ilogger.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/secret_parameters.h"
#include "common/util/application_paths.h"
#include "jsontext/parse.h"
#include "osapi/extended_attributes.h"

namespace common {

// Delegates with the running application's bundle path and the system attribute accessor, so the
// other constructor can be given any path and accessor.
ExtendedAttributesParamsReader::ExtendedAttributesParamsReader(std::string const& attributeName)
    : ExtendedAttributesParamsReader(attributeName, util::getApplicationBundlePath(), osapi::systemExtendedAttributes())
{
}

ExtendedAttributesParamsReader::ExtendedAttributesParamsReader(std::string const& attributeName,
                                                               std::filesystem::path const& bundlePath,
                                                               osapi::IExtendedAttributes const& attributes)
    : document_(std::make_unique<rapidjson::Document>()), logger_(ILogger::create("ExtendedAttributesParamsReader"))
{
    // Empty text, a failed parse or a top-level non-object all end as an empty object after the
    // next step, so every lookup then answers its default.
    parse(readAttribute(attributeName, bundlePath, attributes));
    if (!document_->IsObject())
        document_->SetObject();
}

ExtendedAttributesParamsReader::~ExtendedAttributesParamsReader() = default;

std::string ExtendedAttributesParamsReader::readAttribute(std::string const& attributeName,
                                                          std::filesystem::path const& bundlePath,
                                                          osapi::IExtendedAttributes const& attributes) const
{
    // A failed read is an error code, not an exception: the reader then behaves as if the
    // attribute held nothing.
    auto value = attributes.read(bundlePath, attributeName);
    if (!value) {
        // ENODATA means the attribute is absent, which is expected and only logged as info; other
        // errors are warnings.
        if (value.error().value() == ENODATA)
            logger_->info("Extended Attribute not found");
        else
            logger_->warning("Get extended attributes for length failed, error: %d", value.error().value());
        return {};
    }
    if (value->empty()) {
        logger_->warning("Get extend attributes. Length is %ld", 0L);
        return {};
    }
    auto text = std::move(*value);
    // Cuts the text at its first NUL byte, and keeps all of it when there is none (find gives
    // npos, and min keeps the size): "{}\0xy" becomes "{}".
    text.resize(std::min(text.size(), text.find('\0')));
    // Secret members are masked before the text reaches the log.
    logger_->info("Extend attributes: %s", maskSecretParameters(text).c_str());
    return text;
}

void ExtendedAttributesParamsReader::parse(std::string const& text)
{
    if (text.empty())
        return;
    const auto parsed = jsontext::parse(*document_, text);
    if (parsed)
        return;
    logger_->warning("Parse error occured from extended attributes. Error message: %s Attributes string: %s, ",
                     parsed.message().c_str(), maskSecretParameters(text).c_str());
    // The retry keeps the text up to and including the first '}', so `{"a":"1"}xx` is retried as
    // `{"a":"1"}`; with no '}' at all nothing is retried.
    const auto brace = text.find('}');
    if (brace == std::string::npos)
        return;
    // Writers of the attribute have left stray bytes after the object.
    const auto cut = text.substr(0, brace + 1);
    if (const auto again = jsontext::parse(*document_, cut); !again)
        logger_->warning("Parse error occured again from extended attributes. Error message: %s Attributes string: %s",
                         again.message().c_str(), maskSecretParameters(cut).c_str());
}

std::string ExtendedAttributesParamsReader::getValue(std::string const& key, std::string const& defaultValue) const
{
    return JsonParams::getValue(*document_, key, defaultValue);
}

// Always refuses: the attribute is never written through this class.
bool ExtendedAttributesParamsReader::setValue(std::string const&, std::string const&, bool)
{
    return false;
}

bool ExtendedAttributesParamsReader::hasValue(std::string const& key) const
{
    return JsonParams::hasValue(*document_, key);
}

bool ExtendedAttributesParamsReader::removeValue(std::string const&)
{
    return false;
}

std::set<std::string> ExtendedAttributesParamsReader::getKeys() const
{
    return JsonParams::getKeys(*document_);
}

} // namespace common
