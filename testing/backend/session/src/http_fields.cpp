/*
 * Splits a URL query into percent-decoded name/value pairs and pulls the file name out of a
 * Content-Disposition value. Both walk string_views and copy only the pieces they keep.
 */
#include "http_fields.h"

#include <boost/algorithm/string/case_conv.hpp>

#include "backend/message.h"

namespace backend {


std::map<std::string, std::string> parseQuery(std::string_view query)
{
    std::map<std::string, std::string> pairs;
    while (!query.empty()) {
        auto const end = query.find('&');
        std::string_view const pair = query.substr(0, end);
        // When no '&' is left, this pair was the rest of the query and the loop ends. Empty pairs,
        // as in "a=1&&b=2", are skipped.
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (pair.empty())
            continue;
        auto const equals = pair.find('=');
        std::string name = percentDecoded(pair.substr(0, equals));
        std::string value = equals == std::string_view::npos ? std::string() : percentDecoded(pair.substr(equals + 1));
        // emplace leaves a name that is already present untouched, so the first occurrence wins.
        pairs.emplace(std::move(name), std::move(value));
    }
    return pairs;
}

std::string attachmentFileName(std::string_view contentDisposition)
{
    constexpr std::string_view key = "filename=";
    std::string const lowered = boost::algorithm::to_lower_copy(std::string(contentDisposition));
    auto const at = lowered.find(key);
    if (at == std::string::npos)
        return {};
    // The offset found in the lowered copy is used on the original text, so the name keeps its own
    // case. Lowering byte by byte keeps the two strings the same length.
    std::string_view name = contentDisposition.substr(at + key.size());
    name = name.substr(0, name.find(';'));
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    return std::string(name);
}

} // namespace backend
