// The argument text of a migration command, made into the installer's
// attribute. Whatever the text: the attribute is one JSON object whose
// members are strings, each key once, in ascending order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "jsontext/parse.h"
#include "quiet_log.h"
#include "unattended/migration/quenlo_migration_controller.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const arguments(reinterpret_cast<char const*>(data), size);
    std::string const attribute = corvale::unattended::QuenloMigrationController::attributeText(arguments);

    rapidjson::Document document;
    if (!jsontext::parse(document, attribute) || !document.IsObject())
        std::abort();
    std::string previous;
    bool first = true;
    for (auto const& member : document.GetObject()) {
        if (!member.value.IsString())
            std::abort();
        std::string const key(member.name.GetString(), member.name.GetStringLength());
        if (!first && !(previous < key))
            std::abort();
        previous = key;
        first = false;
    }
    return 0;
}
