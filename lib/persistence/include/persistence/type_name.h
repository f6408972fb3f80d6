#pragma once
// The name under which a variant alternative travels in JSON (member "$"):
// the class name without its namespaces, e.g. "ProxyPasswordRequest" for
// interprocess::ipcmessages::ProxyPasswordRequest.

#include <cstddef>
#include <string_view>

namespace persistence {

namespace detail {

// Position of the last "::" that is not inside template arguments or
// parentheses, or npos.
constexpr std::size_t lastScopeSeparator(std::string_view name)
{
    std::size_t found = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(')
            ++depth;
        else if (c == '>' || c == ')')
            --depth;
        else if (depth == 0 && c == ':' && name[i + 1] == ':')
            found = i++;
    }
    return found;
}

// Picks the type out of a function signature as the compiler prints it:
//   g++:   "constexpr auto persistence::raw_type_name() [with T = ns::Name]"
//   clang: "auto persistence::raw_type_name() [T = ns::Name]"
// g++ may append "; alias = ..." inside the brackets. Empty when the text has
// neither form.
constexpr std::string_view typeNameFromSignature(std::string_view signature)
{
    constexpr std::string_view marker = "T = ";
    const std::size_t open = signature.find(marker);
    const std::size_t close = signature.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return {};
    std::string_view type = signature.substr(open + marker.size(), close - open - marker.size());

    int depth = 0;
    for (std::size_t i = 0; i < type.size(); ++i) {
        const char c = type[i];
        if (c == '<' || c == '(')
            ++depth;
        else if (c == '>' || c == ')')
            --depth;
        else if (c == ';' && depth == 0) {
            type = type.substr(0, i);
            break;
        }
    }

    const std::size_t separator = lastScopeSeparator(type);
    return separator == std::string_view::npos ? type : type.substr(separator + 2);
}

} // namespace detail

template <class T>
constexpr auto raw_type_name()
{
    constexpr std::string_view name = detail::typeNameFromSignature(__PRETTY_FUNCTION__);
    static_assert(!name.empty(), "the compiler's signature text has an unknown form");
    return name;
}

} // namespace persistence
