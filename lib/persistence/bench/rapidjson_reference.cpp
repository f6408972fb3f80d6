// The reference for the persistence benchmark: the same record written with
// RapidJSON's writer and read from RapidJSON's document by hand, member by
// member, with the same type checks.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/measure.h"
#include "sample_record.h"

namespace persistencebench {

namespace {

void write(MonitorList const& record, std::string& out)
{
    rapidjson::StringBuffer buffer(nullptr, 256);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("type");
    writer.String(record.type.data(), static_cast<rapidjson::SizeType>(record.type.size()));
    writer.Key("monitors");
    writer.StartArray();
    for (auto const& monitor : record.monitors) {
        writer.StartObject();
        writer.Key("id");
        writer.String(monitor.id.data(), static_cast<rapidjson::SizeType>(monitor.id.size()));
        writer.Key("name");
        writer.String(monitor.name.data(), static_cast<rapidjson::SizeType>(monitor.name.size()));
        writer.Key("x");
        writer.Int64(monitor.x);
        writer.Key("y");
        writer.Int64(monitor.y);
        writer.Key("width");
        writer.Int64(monitor.width);
        writer.Key("height");
        writer.Int64(monitor.height);
        writer.Key("primary");
        writer.Bool(monitor.primary);
        writer.Key("scale");
        writer.Double(monitor.scale);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("properties");
    writer.StartObject();
    for (auto const& [key, value] : record.properties) {
        writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    writer.Key("session");
    if (record.session)
        writer.Int64(*record.session);
    else
        writer.Null();
    writer.EndObject();
    out.assign(buffer.GetString(), buffer.GetSize());
}

bool readInt(rapidjson::Value const& object, char const* name, std::int32_t& out)
{
    auto const member = object.FindMember(name);
    if (member == object.MemberEnd())
        return true;
    if (!member->value.IsInt())
        return false;
    out = member->value.GetInt();
    return true;
}

bool readString(rapidjson::Value const& object, char const* name, std::string& out)
{
    auto const member = object.FindMember(name);
    if (member == object.MemberEnd())
        return true;
    if (!member->value.IsString())
        return false;
    out.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

bool read(std::string const& text, MonitorList& record)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (document.HasParseError() || !document.IsObject() || !readString(document, "type", record.type))
        return false;
    if (auto const monitors = document.FindMember("monitors"); monitors != document.MemberEnd()) {
        if (!monitors->value.IsArray())
            return false;
        std::vector<Monitor> read;
        read.reserve(monitors->value.Size());
        for (auto const& item : monitors->value.GetArray()) {
            Monitor monitor;
            if (!item.IsObject() || !readString(item, "id", monitor.id) || !readString(item, "name", monitor.name) ||
                !readInt(item, "x", monitor.x) || !readInt(item, "y", monitor.y) ||
                !readInt(item, "width", monitor.width) || !readInt(item, "height", monitor.height))
                return false;
            if (auto const primary = item.FindMember("primary"); primary != item.MemberEnd()) {
                if (!primary->value.IsBool())
                    return false;
                monitor.primary = primary->value.GetBool();
            }
            if (auto const scale = item.FindMember("scale"); scale != item.MemberEnd()) {
                if (!scale->value.IsNumber())
                    return false;
                monitor.scale = scale->value.GetDouble();
            }
            read.push_back(std::move(monitor));
        }
        record.monitors = std::move(read);
    }
    if (auto const properties = document.FindMember("properties"); properties != document.MemberEnd()) {
        if (!properties->value.IsObject())
            return false;
        for (auto const& property : properties->value.GetObject()) {
            if (!property.value.IsString())
                return false;
            record.properties.insert_or_assign(
                std::string(property.name.GetString(), property.name.GetStringLength()),
                std::string(property.value.GetString(), property.value.GetStringLength()));
        }
    }
    if (auto const session = document.FindMember("session"); session != document.MemberEnd() && !session->value.IsNull()) {
        if (!session->value.IsInt64())
            return false;
        record.session = session->value.GetInt64();
    }
    return true;
}

void JsonWriteRaw(benchmark::State& state)
{
    auto const record = sampleRecord();
    std::string text;
    for (auto _ : state) {
        write(record, text);
        benchmark::DoNotOptimize(text.data());
    }
    bench::report(state, "bytes", static_cast<double>(text.size()));
}

void JsonReadRaw(benchmark::State& state)
{
    std::string text;
    write(sampleRecord(), text);
    for (auto _ : state) {
        MonitorList record;
        if (!read(text, record)) {
            state.SkipWithError("the text did not read back");
            break;
        }
        benchmark::DoNotOptimize(record.monitors.data());
    }
}

} // namespace

} // namespace persistencebench

BENCHMARK(persistencebench::JsonWriteRaw)->Name("JsonWrite/raw")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(persistencebench::JsonReadRaw)->Name("JsonRead/raw")->Unit(benchmark::kMicrosecond)->UseRealTime();
