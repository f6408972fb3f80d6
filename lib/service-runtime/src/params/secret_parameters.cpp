#include "service-runtime/params/secret_parameters.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace common {

namespace {

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

} // namespace

bool isSecretParameter(std::string_view key)
{
    static constexpr std::array<std::string_view, 4> kExact = {"salt", "encrypted", "pincode", "publickey"};
    static constexpr std::array<std::string_view, 4> kContained = {"password", "token", "secret", "apikey"};
    const auto name = lowered(key);
    return std::find(kExact.begin(), kExact.end(), name) != kExact.end() ||
           std::any_of(kContained.begin(), kContained.end(),
                       [&](std::string_view part) { return name.find(part) != std::string::npos; });
}

bool isCustomerConsentParameter(std::string_view key)
{
    static constexpr std::array<std::string_view, 2> kConsent = {"filebrowserpermission", "customerpausedscreensharing"};
    return std::find(kConsent.begin(), kConsent.end(), lowered(key)) != kConsent.end();
}

std::string loggableParameterValue(std::string_view key, std::string_view value)
{
    // A nested JSON value may hold secret members of its own.
    return isSecretParameter(key) ? std::string(kMaskedParameterValue) : maskSecretParameters(value);
}

std::string maskSecretParameters(std::string_view jsonText)
{
    // A small scanner rather than a parser: the text may be cut short or
    // followed by stray bytes, and it is logged as it is apart from the masks.
    std::string result;
    result.reserve(jsonText.size());
    const std::size_t size = jsonText.size();
    std::size_t i = 0;

    // The end of the string token that starts at `begin` (a quote); the end
    // of the text when it is not closed.
    const auto stringEnd = [&](std::size_t begin) {
        std::size_t j = begin + 1;
        while (j < size && jsonText[j] != '"')
            j += jsonText[j] == '\\' ? 2 : 1;
        return std::min(j + 1, size);
    };
    // The end of the object or array that starts at `begin`, brackets inside
    // strings aside; the end of the text when it is not closed.
    const auto nestedEnd = [&](std::size_t begin) {
        std::size_t depth = 0;
        std::size_t j = begin;
        while (j < size) {
            const char c = jsonText[j];
            if (c == '"') {
                j = stringEnd(j);
                continue;
            }
            ++j;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                break;
        }
        return j;
    };
    const auto skipBlanks = [&](std::size_t j) {
        while (j < size && std::isspace(static_cast<unsigned char>(jsonText[j])))
            ++j;
        return j;
    };

    while (i < size) {
        if (jsonText[i] != '"') {
            result += jsonText[i++];
            continue;
        }
        const std::size_t nameEnd = stringEnd(i);
        const std::size_t colon = skipBlanks(nameEnd);
        const bool isMember = colon < size && jsonText[colon] == ':';
        const auto name = jsonText.substr(i + 1, nameEnd > i + 1 ? nameEnd - i - 2 : 0);
        if (!isMember || !isSecretParameter(name)) {
            result.append(jsonText.substr(i, nameEnd - i));
            i = nameEnd;
            continue;
        }
        const std::size_t valueBegin = skipBlanks(colon + 1);
        result.append(jsonText.substr(i, valueBegin - i));
        i = valueBegin;
        if (i >= size)
            continue;
        std::size_t valueEnd = i;
        if (jsonText[i] == '"')
            valueEnd = stringEnd(i);
        else if (jsonText[i] == '{' || jsonText[i] == '[')
            valueEnd = nestedEnd(i); // the whole object or array is the secret
        else
            while (valueEnd < size && jsonText[valueEnd] != ',' && jsonText[valueEnd] != '}' &&
                   jsonText[valueEnd] != ']' && !std::isspace(static_cast<unsigned char>(jsonText[valueEnd])))
                ++valueEnd;
        result.append("\"").append(kMaskedParameterValue).append("\"");
        i = valueEnd;
    }
    return result;
}

} // namespace common
