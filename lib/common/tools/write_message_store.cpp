// write-message-store <texts.json> <messages.bin>
//
// Makes a localisation store from texts kept as JSON, by language code and
// message id:
//
//   {"en": {"3": "${0} asks to control your computer", "4": "Cancel"},
//    "de": {"4": "Abbrechen"}}
//
// The code "" holds the default texts; without it, the "en" texts are the
// defaults. Exit code 0 when the store was written, 1 otherwise.

#include <charconv>
#include <map>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "common/localization/message_store_writer.h"
#include "osapi/files.h"

namespace {

// Accepts a key only when from_chars consumes all of it: "12" gives 12, while "", "12a", "-3", "
// 4" and a number past unsigned long's range give nothing.
std::optional<unsigned long> messageId(std::string_view text)
{
    unsigned long id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return id;
}

// Prints the message after the tool's name on stderr and returns exit code 1, so each caller can
// return it directly.
int fail(std::string const& message)
{
    std::fprintf(stderr, "write-message-store: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: write-message-store <texts.json> <messages.bin>");
    std::error_code error;
    const auto json = osapi::readFile(argv[1], error);
    if (error)
        return fail(std::string(argv[1]) + ": " + error.message());

    rapidjson::Document document;
    // The bytes are parsed with their length, so the file needs no terminating zero.
    document.Parse(reinterpret_cast<const char*>(json.data()), json.size());
    if (document.HasParseError())
        return fail(std::string(argv[1]) + ": " + rapidjson::GetParseError_En(document.GetParseError()) +
                    " at offset " + std::to_string(document.GetErrorOffset()));
    if (!document.IsObject())
        return fail(std::string(argv[1]) + ": not an object of languages");

    // A language code repeated in the JSON reuses the same entry; within a language, a later text
    // for the same id replaces the earlier one, so keys "01" and "1" both land on id 1.
    std::map<std::string, common::MessageStoreTexts::Texts> languages;
    for (auto const& language : document.GetObject()) {
        const std::string code(language.name.GetString(), language.name.GetStringLength());
        if (!language.value.IsObject())
            return fail("language \"" + code + "\": not an object of texts");
        // A language with no texts still gets an empty entry.
        auto& texts = languages[code];
        for (auto const& entry : language.value.GetObject()) {
            const std::string_view key(entry.name.GetString(), entry.name.GetStringLength());
            const auto id = messageId(key);
            // One bad entry ends the whole run before anything is written.
            if (!id || !entry.value.IsString())
                return fail("language \"" + code + "\": \"" + std::string(key) + "\" is no message id with a text");
            texts[*id] = std::string(entry.value.GetString(), entry.value.GetStringLength());
        }
    }

    // A result that tests true counts as a failure, and its message() is reported; nothing is
    // printed on success.
    if (const auto written = common::writeMessageStore(argv[2], common::MessageStoreTexts::byLanguage(languages)))
        return fail(std::string(argv[2]) + ": " + written.message());
    return 0;
}
