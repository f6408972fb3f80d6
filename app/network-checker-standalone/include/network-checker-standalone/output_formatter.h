#pragma once
// How the standalone tool prints test results: lines of text with an
// optional progress indicator, or one JSON array at the end.
//
// Text, for the tests "zscaler" and "lodebin" without progress:
//   [1/2] Test lodebin: NoIssue - NoError
//   [2/2] Test zscaler: ConnectionIssue - HostNotFoundError
// The issue's name is right-aligned in a field as wide as the longest test
// name plus 7 (a longer name is printed whole). With progress, each line
// first shows "[n/total] Running..." and the result line overwrites it
// (a carriage return in front). With no test at all: "No test available!".
//
// JSON: [{"name":...,"result":...,"issue":...,"severity":...}, ...], printed
// when the formatter is destroyed: compact on one line, or indented (four
// spaces, " : " between key and value) and followed by an empty line.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interprocess/types/network_test_result.h"

namespace corvale::networkchecker {

using interprocess::networkchecker::NetworkTestResultIssue;
using interprocess::networkchecker::NetworkTestResultSeverity;

using interprocess::networkchecker::issueName;
using interprocess::networkchecker::severityName;

class IOutputFormatter {
public:
    virtual ~IOutputFormatter() = default;
    // The run begins.
    virtual void reportStart() = 0;
    // One test has finished.
    virtual void reportNetworkTestResult(std::string const& name, std::string const& result,
                                         NetworkTestResultIssue issue, NetworkTestResultSeverity severity) = 0;
    // The tests that will run.
    virtual void setAvailableTests(std::vector<std::string> names) = 0;
};

class TextOutputFormatter final : public IOutputFormatter {
public:
    explicit TextOutputFormatter(bool progress, std::ostream& out);
    explicit TextOutputFormatter(bool progress); // standard output

    void reportStart() override;
    void reportNetworkTestResult(std::string const& name, std::string const& result, NetworkTestResultIssue issue,
                                 NetworkTestResultSeverity severity) override;
    void setAvailableTests(std::vector<std::string> names) override;

private:
    std::string progressFragment() const;
    void showRunningLine();

    std::ostream& out_;
    bool progress_;
    std::uint64_t width_ = 0; // bytes of the longest test name
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
};

class JsonOutputFormatter final : public IOutputFormatter {
public:
    explicit JsonOutputFormatter(bool pretty, std::ostream& out);
    explicit JsonOutputFormatter(bool pretty); // standard output
    // Prints the results.
    ~JsonOutputFormatter() override;

    void reportStart() override {}
    void reportNetworkTestResult(std::string const& name, std::string const& result, NetworkTestResultIssue issue,
                                 NetworkTestResultSeverity severity) override;
    void setAvailableTests(std::vector<std::string>) override {}

private:
    struct Results;

    std::ostream& out_;
    bool pretty_;
    std::unique_ptr<Results> results_;
};

} // namespace corvale::networkchecker
