/*
 * Provides case-blind comparison, percent-decoding, a header list and reply constructors for the
 * backend's messages. Headers keep their fields in insertion order and allow repeated names: add
 * appends, set first removes every field with that name, get returns the first match and values
 * returns them all.
 */
#include "backend/message.h"

#include <algorithm>
#include <cctype>

#include "common/util/encoding.h"

namespace backend {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // ranges::equal with a predicate also compares lengths, so "ab" and "abc" differ; taking
    // unsigned char keeps tolower defined for bytes above 127.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size requires both hex digits to lie inside the text, and a '%' without two
        // valid hex digits is copied as is; e.g. "50%" stays "50%" while "%41" becomes "A".
        if (text[i] == '%' && i + 2 < text.size() && common::util::isValidHex(text.substr(i + 1, 2))) {
            decoded += static_cast<char>(common::util::hexToBytes(text.substr(i + 1, 2)).front());
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

Headers::Headers(std::initializer_list<Field> fields) : fields_(fields) {}

void Headers::add(std::string name, std::string value)
{
    fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value)
{
    // Removing by name first means set replaces every field with that name, whatever its case, by
    // a single field at the end.
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name)
{
    std::erase_if(fields_, [&](Field const& field) { return equalsIgnoringCase(field.first, name); });
}

bool Headers::contains(std::string_view name) const
{
    return get(name).has_value();
}

std::optional<std::string> Headers::get(std::string_view name) const
{
    for (auto const& [fieldName, value] : fields_) {
        if (equalsIgnoringCase(fieldName, name))
            return value;
    }
    return std::nullopt;
}

std::string Headers::value(std::string_view name) const
{
    return get(name).value_or(std::string());
}

std::vector<std::string> Headers::values(std::string_view name) const
{
    std::vector<std::string> found;
    for (auto const& [fieldName, value] : fields_) {
        if (equalsIgnoringCase(fieldName, name))
            found.push_back(value);
    }
    return found;
}

Reply Reply::text(int status, std::string body, std::string contentType)
{
    // Only Content-Type is set; every other member keeps Reply's defaults.
    return Reply{.status = status, .headers = {{"Content-Type", std::move(contentType)}}, .body = std::move(body)};
}

Reply Reply::json(int status, std::string body)
{
    return text(status, std::move(body), "application/json");
}

Reply Reply::hangForever()
{
    // writeReply never gets past holdBack for this reply, so no byte of it is sent.
    return Reply{.hang = true};
}

} // namespace backend
