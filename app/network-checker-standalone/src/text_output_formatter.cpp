#include <algorithm>
#include <iostream>

#include <fmt/core.h>
#include <fmt/ostream.h>

#include "network-checker-standalone/output_formatter.h"

namespace corvale::networkchecker {

TextOutputFormatter::TextOutputFormatter(bool progress, std::ostream& out) : out_(out), progress_(progress) {}

TextOutputFormatter::TextOutputFormatter(bool progress) : TextOutputFormatter(progress, std::cout) {}

void TextOutputFormatter::setAvailableTests(std::vector<std::string> names)
{
    width_ = 0;
    for (auto const& name : names)
        width_ = std::max<std::uint64_t>(width_, name.size());
    total_ = names.size();
}

void TextOutputFormatter::reportStart()
{
    if (total_ == 0) {
        out_ << "No test available!\n";
        return;
    }
    showRunningLine();
}

void TextOutputFormatter::reportNetworkTestResult(std::string const& name, std::string const& result,
                                                  NetworkTestResultIssue issue, NetworkTestResultSeverity)
{
    if (total_ == 0)
        return;
    // A name longer than every available one gets no padding rather than a
    // field of unsigned wrap-around.
    const auto field = width_ >= name.size() ? width_ - name.size() + 7 : 0;
    fmt::print(out_, "{}{} Test {}: {:>{}} - {}\n", progress_ ? "\r" : "", progressFragment(), name,
               issueName(issue), field, result);
    ++done_;
    if (done_ < total_)
        showRunningLine();
}

// "[n/total]", the count centred in a field that grows with the number of tests.
std::string TextOutputFormatter::progressFragment() const
{
    return fmt::format("[{:^{}}]", fmt::format("{}/{}", done_ + 1, total_), (total_ / 10) * 2 + 3);
}

void TextOutputFormatter::showRunningLine()
{
    if (!progress_)
        return;
    fmt::print(out_, "{} Running...", progressFragment());
    out_.flush();
}

} // namespace corvale::networkchecker
