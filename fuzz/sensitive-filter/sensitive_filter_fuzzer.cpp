// A log line with a secret in it. The input is cut into a text before, the
// secret and a text after (the first two bytes give the lengths); the line is
// the text before, {"sensitive": <the secret as a JSON string>}, the text
// after. Whatever surrounds it, the secret's string must not survive the
// filter.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/logging/sensitive_filter.h"

namespace {

// The secret as a JSON writer writes it, quotes included.
std::string jsonString(std::string_view text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::string_view rest(reinterpret_cast<char const*>(data + 2), size - 2);
    auto const take = [&](std::size_t count) {
        auto const part = rest.substr(0, count);
        rest.remove_prefix(part.size());
        return std::string(part);
    };
    auto const before = take(data[0]);
    auto const secret = take(data[1]);
    auto const after = std::string(rest);

    auto const quoted = jsonString(secret);
    std::string line = before + R"({"sensitive":)" + quoted + "}" + after;
    common::util::filterSensitiveMessage(line);

    // The string's content as it stands in the line, escapes included. Only a
    // content that is nowhere else in the line, and that "$$$" cannot form,
    // tells whether it survived.
    auto const content = quoted.substr(1, quoted.size() - 2);
    if (content.size() >= 4 && content.find('$') == std::string::npos && before.find(content) == std::string::npos
        && after.find(content) == std::string::npos && line.find(content) != std::string::npos)
        std::abort();
    return 0;
}
