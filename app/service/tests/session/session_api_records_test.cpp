// The replies of the session REST calls: filled as far as their well-typed
// members go, and reported bad when any member has the wrong type.
#include "service/session/session_api_records.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "persistence/json_persistence.h"

namespace {

using common::legacycommands::DownloadApplet;
using common::quenlocommands::NewVersion;
using common::quenlocommands::SessionBackendHostAddress;

// Deserializes into a default-built record and returns the success flag with whatever was filled,
// so a partly read record can be checked as well.
template <class Record>
std::pair<bool, Record> read(std::string const& text)
{
    Record record;
    bool const good = persistence::json_deserialize(text, record);
    return {good, std::move(record)};
}

std::string optional(boost::optional<std::string> const& value)
{
    // Quotes present values, so a present empty string ('') differs from "absent".
    return value ? "'" + *value + "'" : "absent";
}

std::string describe(SessionBackendHostAddress const& r)
{
    return "host '" + r.host + "'";
}

std::string describe(NewVersion const& r)
{
    return "newVersion '" + r.newVersion + "' downloadUrl '" + r.downloadUrl + "'";
}

std::string describe(DownloadApplet const& r)
{
    return "Type '" + r.Type + "' DownloadUrl '" + r.DownloadUrl + "' GetBinariesUrl " + optional(r.GetBinariesUrl) +
           " GetParamsUrl " + optional(r.GetParamsUrl) + " Version " + optional(r.Version) + " Forced " +
           optional(r.Forced);
}

TEST(SessionApiRecords, ReadAsFarAsTheirMembersAreWellTyped)
{
    struct Case {
        std::string text;
        std::function<std::pair<bool, std::string>(std::string const&)> read;
        bool good;
        std::string filled;
    };
    // The record argument serves only to name its type. The returned reader parses text as that
    // type and describes it, which lets one table mix record types.
    auto as = [](auto record) {
        using Record = decltype(record);
        return [](std::string const& text) {
            auto const [good, value] = read<Record>(text);
            return std::pair{good, describe(value)};
        };
    };
    // A non-object top level, an array or a string, fails and leaves the defaults, such as Type
    // 'DownloadApplet'. An unknown member is ignored. Null fails for a plain string member such as
    // newVersion but reads as absent for an optional one. A wrong-typed member keeps its default
    // while the others fill: in {"newVersion":"1.4.2","downloadUrl":7}, newVersion is read and
    // downloadUrl stays ''.
    const Case cases[] = {
        {R"({"host":"eu-3.backend.example"})", as(SessionBackendHostAddress{}), true, "host 'eu-3.backend.example'"},
        {R"({"host":42})", as(SessionBackendHostAddress{}), false, "host ''"},
        {R"({"other":"x"})", as(SessionBackendHostAddress{}), true, "host ''"},
        {R"(["host"])", as(SessionBackendHostAddress{}), false, "host ''"},
        {R"({"newVersion":"1.4.2","downloadUrl":"https://dl/lb.pkg"})", as(NewVersion{}), true,
         "newVersion '1.4.2' downloadUrl 'https://dl/lb.pkg'"},
        {R"({"newVersion":"1.4.2","downloadUrl":7})", as(NewVersion{}), false, "newVersion '1.4.2' downloadUrl ''"},
        {R"({"newVersion":null,"downloadUrl":"u"})", as(NewVersion{}), false, "newVersion '' downloadUrl 'u'"},
        {R"({"Type":"DownloadApplet","DownloadUrl":"https://dl/a","GetBinariesUrl":"b","GetParamsUrl":"p",)"
         R"("Version":"5.14.0","Forced":"1"})",
         as(DownloadApplet{}), true,
         "Type 'DownloadApplet' DownloadUrl 'https://dl/a' GetBinariesUrl 'b' GetParamsUrl 'p' Version '5.14.0' "
         "Forced '1'"},
        {R"({"DownloadUrl":"u","Forced":null,"GetParamsUrl":null})", as(DownloadApplet{}), true,
         "Type 'DownloadApplet' DownloadUrl 'u' GetBinariesUrl absent GetParamsUrl absent Version absent Forced "
         "absent"},
        {R"({"DownloadUrl":"u","Forced":true,"Version":"2"})", as(DownloadApplet{}), false,
         "Type 'DownloadApplet' DownloadUrl 'u' GetBinariesUrl absent GetParamsUrl absent Version '2' Forced absent"},
        {R"({"Type":"Other","DownloadUrl":["u"]})", as(DownloadApplet{}), false,
         "Type 'Other' DownloadUrl '' GetBinariesUrl absent GetParamsUrl absent Version absent Forced absent"},
        {R"("DownloadApplet")", as(DownloadApplet{}), false,
         "Type 'DownloadApplet' DownloadUrl '' GetBinariesUrl absent GetParamsUrl absent Version absent Forced "
         "absent"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const [good, filled] = c.read(c.text);
        EXPECT_EQ(good, c.good);
        EXPECT_EQ(filled, c.filled);
    }
}

} // namespace
