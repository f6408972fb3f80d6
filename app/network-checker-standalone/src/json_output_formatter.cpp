/*
 * Collects each reported result as a JSON object in one array and writes nothing until the
 * formatter is destroyed, when the whole array is printed either compact through serialize or
 * indented through printIndented. The output therefore appears once, after every test has
 * reported, and is flushed at the end.
 */
#include <iostream>

#include <boost/json.hpp>

#include "network-checker-standalone/output_formatter.h"

namespace corvale::networkchecker {

namespace {

// Four spaces per level, " : " after a key, every element and member on a
// line of its own; the top-level value ends with a line break.
void printIndented(std::ostream& out, boost::json::value const& value, std::string& indent)
{
    switch (value.kind()) {
    case boost::json::kind::object: {
        out << "{\n";
        indent.append(4, ' ');
        auto const& object = value.get_object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it != object.begin())
                out << ",\n";
            // Keys go through serialize so they come out as quoted, escaped JSON strings.
            out << indent << boost::json::serialize(boost::json::string_view(it->key())) << " : ";
            printIndented(out, it->value(), indent);
        }
        out << "\n";
        // The shared indent string must shrink back by four on every path, or the closing brace
        // and later siblings would drift right.
        indent.resize(indent.size() - 4);
        out << indent << "}";
        break;
    }
    case boost::json::kind::array: {
        out << "[\n";
        indent.append(4, ' ');
        auto const& array = value.get_array();
        for (auto it = array.begin(); it != array.end(); ++it) {
            if (it != array.begin())
                out << ",\n";
            out << indent;
            printIndented(out, *it, indent);
        }
        // With no elements this still writes a line break, so an empty array prints as "[", an
        // empty line, then "]".
        out << "\n";
        indent.resize(indent.size() - 4);
        out << indent << "]";
        break;
    }
    default:
        out << boost::json::serialize(value);
        break;
    }
    // indent is empty only once the top-level value is closed, so this line break is written just
    // once, at the very end.
    if (indent.empty())
        out << "\n";
}

} // namespace

struct JsonOutputFormatter::Results {
    boost::json::array array;
};

JsonOutputFormatter::JsonOutputFormatter(bool pretty, std::ostream& out)
    : out_(out), pretty_(pretty), results_(std::make_unique<Results>())
{
}

JsonOutputFormatter::JsonOutputFormatter(bool pretty) : JsonOutputFormatter(pretty, std::cout) {}

JsonOutputFormatter::~JsonOutputFormatter()
{
    // The array is moved out; results_ is not used after this.
    const boost::json::value all(std::move(results_->array));
    if (pretty_) {
        std::string indent;
        printIndented(out_, all, indent);
        // Together with the line break from printIndented this leaves the empty line after the
        // indented output.
        out_ << "\n";
    } else {
        out_ << boost::json::serialize(all) << "\n";
    }
    out_.flush();
}

void JsonOutputFormatter::reportNetworkTestResult(std::string const& name, std::string const& result,
                                                  NetworkTestResultIssue issue, NetworkTestResultSeverity severity)
{
    results_->array.push_back(boost::json::object{
        {"name", name},
        {"result", result},
        {"issue", issueName(issue)},
        {"severity", severityName(severity)},
    });
}

} // namespace corvale::networkchecker
