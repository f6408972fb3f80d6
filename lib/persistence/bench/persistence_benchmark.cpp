// The JSON persistence family against RapidJSON used by hand
// (rapidjson_reference.cpp), on a record shaped like the catalogue's larger
// messages (sample_record.h).
//
//   build/lib/persistence/persistence_benchmark   (scripts/bench runs it with the others)
//
// JsonWrite: the record to its compact text (json_serialize); JsonRead: the
// text back into a record (json_deserialize). The figure is the time per
// record; bytes, the text's size, shows both write the same text.

#include "bench/measure.h"
#include "bench/process.h"
#include "persistence/json_persistence.h"
#include "sample_record.h"

namespace persistencebench {

MonitorList sampleRecord()
{
    MonitorList record;
    record.type = "MonitorList";
    for (int i = 0; i < 16; ++i)
        record.monitors.push_back(Monitor{"monitor-" + std::to_string(i), "Display " + std::to_string(i) + " (built-in)",
                                          1920 * (i % 4), 1080 * (i / 4), 1920, 1080, i == 0, 1.0 + 0.25 * (i % 3)});
    for (int i = 0; i < 8; ++i)
        record.properties["property" + std::to_string(i)] = "value of property " + std::to_string(i);
    record.session = 1234567890123;
    return record;
}

namespace {

void JsonWriteProject(benchmark::State& state)
{
    auto const record = sampleRecord();
    std::string text;
    for (auto _ : state) {
        if (!persistence::json_serialize(record, text)) {
            state.SkipWithError("the record could not be written");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
    bench::report(state, "bytes", static_cast<double>(text.size()));
}

void JsonReadProject(benchmark::State& state)
{
    auto const written = sampleRecord();
    std::string text;
    persistence::json_serialize(written, text);
    for (auto _ : state) {
        MonitorList record;
        if (!persistence::json_deserialize(text, record)) {
            state.SkipWithError("the text did not read back");
            break;
        }
        benchmark::DoNotOptimize(record.monitors.data());
    }
    MonitorList check;
    if (!persistence::json_deserialize(text, check) || !(check == written))
        state.SkipWithError("the record read back differs");
}

} // namespace

} // namespace persistencebench

BENCHMARK(persistencebench::JsonWriteProject)->Name("JsonWrite/project")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(persistencebench::JsonReadProject)->Name("JsonRead/project")->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    bench::prepareProcess("persistence_benchmark");
    return bench::runBenchmarks(argc, argv);
}
