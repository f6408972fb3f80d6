/*
 * Registers a POST route that records each log upload it receives and answers with a reply the
 * test can replace. The body is parsed as JSON. An object under "Records" with an "events" array
 * marks the upload well-formed, and the string members of the record and of each event are kept as
 * maps. events() flattens all recorded uploads, and hasMessage and hasEventCount build predicates
 * that test a single upload.
 */
#include "backend/log_ingestion.h"

#include <algorithm>

#include <rapidjson/document.h>

#include "backend/server.h"

namespace backend {

namespace {

std::map<std::string, std::string> stringMembers(rapidjson::Value const& object)
{
    std::map<std::string, std::string> members;
    for (auto const& member : object.GetObject())
        if (member.value.IsString())
            members.emplace(member.name.GetString(), member.value.GetString());
    return members;
}

LogIngestion::Upload readUpload(Request const& request)
{
    // Starts from the raw request, so an upload whose body fails the checks below is still
    // recorded, returned without wellFormed being set here.
    LogIngestion::Upload upload{request};
    rapidjson::Document body;
    body.Parse(request.body.data(), request.body.size());
    if (body.HasParseError() || !body.IsObject() || !body.HasMember("Records") || !body["Records"].IsObject())
        return upload;
    auto const& record = body["Records"];
    if (!record.HasMember("events") || !record["events"].IsArray())
        return upload;
    // The record's own string members; "events" is left out because its value is an array.
    upload.record = stringMembers(record);
    for (auto const& event : record["events"].GetArray())
        upload.events.push_back(event.IsObject() ? stringMembers(event) : std::map<std::string, std::string>{});
    upload.wellFormed = true;
    return upload;
}

} // namespace

std::vector<std::string> LogIngestion::Upload::messages() const
{
    std::vector<std::string> texts;
    for (auto const& event : events) {
        auto const found = event.find("message");
        // An event without a "message" string gives an empty string, which keeps one entry per
        // event.
        texts.push_back(found == event.end() ? std::string() : found->second);
    }
    return texts;
}

LogIngestion::LogIngestion(Server& server, std::string const& prefix) : answer_(Reply::json(200, "{}"))
{
    server.route("POST", prefix + kPath, [this](Request const& request) {
        // The upload is recorded before the lock is taken; mutex_ guards only answer_.
        uploads_.add(readUpload(request));
        std::lock_guard lock(mutex_);
        // A copy of the current answer is taken under the lock, so a concurrent answer() can't
        // change it halfway.
        return answer_;
    });
}

void LogIngestion::answer(Reply reply)
{
    std::lock_guard lock(mutex_);
    answer_ = std::move(reply);
}

std::vector<std::map<std::string, std::string>> LogIngestion::events() const
{
    std::vector<std::map<std::string, std::string>> all;
    for (auto const& upload : uploads_.all())
        all.insert(all.end(), upload.events.begin(), upload.events.end());
    return all;
}

std::function<bool(LogIngestion::Upload const&)> LogIngestion::hasMessage(std::string message)
{
    return [message = std::move(message)](Upload const& upload) {
        auto const messages = upload.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    };
}

std::function<bool(LogIngestion::Upload const&)> LogIngestion::hasEventCount(std::size_t count)
{
    return [count](Upload const& upload) { return upload.events.size() == count; };
}

} // namespace backend
