/*
 * Turns Request and Reply values into one-line JSON text and back. The encode overloads write
 * every field through a compact rapidjson Writer. decodeRequest and decodeReply parse a line,
 * require an object, then read each field with typed getters, returning nullopt as soon as one is
 * missing or has the wrong type. The commandNames table serves both directions, tying each
 * Request::Command to its wire name.
 */
#include "launchd/protocol.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "jsontext/parse.h"

namespace launchd {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// A command absent from this table is never written by encode and is rejected by decodeRequest.
constexpr std::pair<Request::Command, const char*> commandNames[] = {
    {Request::Command::Bootstrap, "bootstrap"},
    {Request::Command::Bootout, "bootout"},
    {Request::Command::Enable, "enable"},
};

void writeString(Writer& w, const char* key, std::string const& value)
{
    w.Key(key);
    // Passing the length writes the whole string, including any embedded NUL bytes.
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

bool getString(rapidjson::Value const& object, const char* key, std::string& out)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString())
        return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

bool getBool(rapidjson::Value const& object, const char* key, bool& out)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsBool())
        return false;
    out = it->value.GetBool();
    return true;
}

// Items are appended to out, and the first non-string item stops with false, leaving earlier items
// in out.
bool getStrings(rapidjson::Value const& object, const char* key, std::vector<std::string>& out)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsArray())
        return false;
    for (auto const& item : it->value.GetArray()) {
        if (!item.IsString())
            return false;
        out.emplace_back(item.GetString(), item.GetStringLength());
    }
    return true;
}

void writeStrings(Writer& w, const char* key, std::vector<std::string> const& values)
{
    w.Key(key);
    w.StartArray();
    for (auto const& v : values)
        w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
    w.EndArray();
}

// Valid JSON that is not an object, such as "[1]" or "3", fails here.
bool parseObject(std::string_view line, rapidjson::Document& doc)
{
    return jsontext::parse(doc, line) && doc.IsObject();
}

} // namespace

std::string encode(Request const& request)
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    // If request.command has no entry, no "command" key is written and decodeRequest will reject
    // the result.
    for (auto const& [command, name] : commandNames)
        if (command == request.command)
            writeString(w, "command", name);
    writeString(w, "domain", request.domain);
    writeString(w, "label", request.label);
    w.Key("job");
    w.StartObject();
    writeString(w, "label", request.job.label);
    writeStrings(w, "arguments", request.job.arguments);
    writeString(w, "workingDirectory", request.job.workingDirectory);
    w.Key("keepAlive");
    w.Bool(request.job.keepAlive);
    w.Key("runAtLoad");
    w.Bool(request.job.runAtLoad);
    writeStrings(w, "sessionTypes", request.job.sessionTypes);
    w.EndObject();
    w.EndObject();
    // GetSize gives the byte count, so the copy does not stop at an embedded NUL.
    return {buffer.GetString(), buffer.GetSize()};
}

std::string encode(Reply const& reply)
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("code");
    w.Int(reply.code);
    writeString(w, "message", reply.message);
    w.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

std::optional<Request> decodeRequest(std::string_view line)
{
    rapidjson::Document doc;
    if (!parseObject(line, doc))
        return std::nullopt;

    Request request;
    std::string command;
    if (!getString(doc, "command", command))
        return std::nullopt;
    // Matching is exact and case-sensitive: "Bootstrap" is unknown.
    auto const* known = std::find_if(std::begin(commandNames), std::end(commandNames),
        [&](auto const& c) { return command == c.second; });
    if (known == std::end(commandNames))
        return std::nullopt;
    request.command = known->first;

    auto job = doc.FindMember("job");
    // Every field is required: a request missing "domain" or with a non-object "job" is rejected,
    // even for commands that do not use them.
    if (!getString(doc, "domain", request.domain) || !getString(doc, "label", request.label)
        || job == doc.MemberEnd() || !job->value.IsObject())
        return std::nullopt;
    auto const& j = job->value;
    if (!getString(j, "label", request.job.label) || !getStrings(j, "arguments", request.job.arguments)
        || !getString(j, "workingDirectory", request.job.workingDirectory)
        || !getBool(j, "keepAlive", request.job.keepAlive) || !getBool(j, "runAtLoad", request.job.runAtLoad)
        || !getStrings(j, "sessionTypes", request.job.sessionTypes))
        return std::nullopt;
    return request;
}

std::optional<Reply> decodeReply(std::string_view line)
{
    rapidjson::Document doc;
    if (!parseObject(line, doc))
        return std::nullopt;
    Reply reply;
    auto code = doc.FindMember("code");
    // IsInt rejects numbers like 1.5 or ones outside the int range, so GetInt below is only
    // reached for a valid int.
    if (code == doc.MemberEnd() || !code->value.IsInt() || !getString(doc, "message", reply.message))
        return std::nullopt;
    reply.code = code->value.GetInt();
    return reply;
}

} // namespace launchd
