// The tool's printers, on a string stream.
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "network-checker-standalone/output_formatter.h"

using namespace corvale::networkchecker;

namespace {

// One result as the loop below hands it to reportNetworkTestResult, field for field.
struct Result {
    std::string name;
    std::string result;
    NetworkTestResultIssue issue;
    NetworkTestResultSeverity severity;
};

// The cases list these two results lodebin first, while the test list names zscaler first. The
// expected lines number them in report order, so in [i/n] the i counts results reported so far and
// n is the size of the test list.
const Result kLodebin{"lodebin", "NoError", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Success};
const Result kZscaler{"zscaler", "HostNotFoundError", NetworkTestResultIssue::ConnectionIssue,
                      NetworkTestResultSeverity::Warning};

TEST(OutputFormatter, PrintsEachFormatAsTheToolShowsIt)
{
    using Make = std::function<std::unique_ptr<IOutputFormatter>(std::ostream&)>;
    // For text, the boolean adds a "Running..." line ended by a carriage return before each
    // result, so on a terminal the result overwrites it. For JSON it picks the indented form.
    const Make text = [](std::ostream& out) { return std::make_unique<TextOutputFormatter>(true, out); };
    const Make plainText = [](std::ostream& out) { return std::make_unique<TextOutputFormatter>(false, out); };
    const Make json = [](std::ostream& out) { return std::make_unique<JsonOutputFormatter>(false, out); };
    const Make prettyJson = [](std::ostream& out) { return std::make_unique<JsonOutputFormatter>(true, out); };
    // Twelve names make n two digits: the expected "[1/12 ]" shows the counter padded to five
    // characters, the width of "12/12".
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.push_back("t" + std::to_string(i));

    struct Case {
        const char* name;
        Make make;
        std::vector<std::string> tests;
        std::vector<Result> results;
        std::string output;
    };
    // The JSON cases check that quotes in the result text are escaped and that a severity outside
    // the known values prints as "Unknown". The indented form ends with an empty line, even
    // without results.
    const Case cases[] = {
        {"text, each result over its running line", text, {"zscaler", "lodebin"}, {kLodebin, kZscaler},
         "[1/2] Running...\r[1/2] Test lodebin: NoIssue - NoError\n"
         "[2/2] Running...\r[2/2] Test zscaler: ConnectionIssue - HostNotFoundError\n"},
        {"text without progress", plainText, {"zscaler", "lodebin"}, {kLodebin, kZscaler},
         "[1/2] Test lodebin: NoIssue - NoError\n"
         "[2/2] Test zscaler: ConnectionIssue - HostNotFoundError\n"},
        {"a field for the longest name", plainText, {"dns", "lodebin"},
         {{"dns", "ok", NetworkTestResultIssue::ProxyIssue, NetworkTestResultSeverity::Warning}},
         "[1/2] Test dns:  ProxyIssue - ok\n"},
        {"twelve tests widen the counter", plainText, twelve,
         {{"t1", "x", NetworkTestResultIssue(9), NetworkTestResultSeverity::Success}}, "[1/12 ] Test t1:  NoIssue - x\n"},
        {"no test", text, {}, {kLodebin}, "No test available!\n"},
        {"json", json, {"zscaler", "lodebin"},
         {kLodebin, {"zscaler", R"(say "hi")", NetworkTestResultIssue::Unknown, NetworkTestResultSeverity(7)}},
         R"([{"name":"lodebin","result":"NoError","issue":"NoIssue","severity":"Success"},)"
         R"({"name":"zscaler","result":"say \"hi\"","issue":"Unknown","severity":"Unknown"}])"
         "\n"},
        {"indented json", prettyJson, {"zscaler", "lodebin"}, {kLodebin, kZscaler},
         "[\n"
         "    {\n"
         "        \"name\" : \"lodebin\",\n"
         "        \"result\" : \"NoError\",\n"
         "        \"issue\" : \"NoIssue\",\n"
         "        \"severity\" : \"Success\"\n"
         "    },\n"
         "    {\n"
         "        \"name\" : \"zscaler\",\n"
         "        \"result\" : \"HostNotFoundError\",\n"
         "        \"issue\" : \"ConnectionIssue\",\n"
         "        \"severity\" : \"Warning\"\n"
         "    }\n"
         "]\n"
         "\n"},
        {"json without results", json, {"zscaler"}, {}, "[]\n"},
        {"indented json without results", prettyJson, {"zscaler"}, {}, "[\n\n]\n\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        {
            auto formatter = c.make(out);
            // The test list comes first because it gives n. With an empty list the text printer
            // prints only "No test available!", even though a result is reported afterwards.
            formatter->setAvailableTests(c.tests);
            formatter->reportStart();
            for (auto const& r : c.results)
                formatter->reportNetworkTestResult(r.name, r.result, r.issue, r.severity);
        }
        EXPECT_EQ(out.str(), c.output);
    }
}

} // namespace
