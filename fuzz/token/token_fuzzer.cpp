// A token as a peer may hand it over: its compact text, and (when the input
// holds a NUL) a header and payload JSON put into the compact form here, so
// that the fuzzer shapes the JSON the reader parses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/util/encoding.h"
#include "common/util/token.h"
#include "quiet_log.h"

namespace {

std::string urlPart(std::string_view json)
{
    std::string text = common::util::toBase64(json);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    (void)common::util::verifiedToken(input);
    if (auto const nul = input.find('\0'); nul != std::string_view::npos)
        (void)common::util::verifiedToken(urlPart(input.substr(0, nul)) + "." + urlPart(input.substr(nul + 1)) + ".");
    return 0;
}
