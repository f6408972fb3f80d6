#include <boost/regex.hpp>

#include "network_tests.h"

namespace corvale::networkchecker {

namespace {

// Case-insensitive, '.' not matching a line break, as ECMAScript patterns
// read. Boost.Regex matches without recursing per character, so a page with
// a long line cannot exhaust the stack.
constexpr auto kFlags = boost::regex::ECMAScript | boost::regex::icase | boost::regex::no_mod_s;

boost::regex const& notThroughZscaler()
{
    static const boost::regex pattern(
        "The request received from you didn't come from a Zscaler IP therefore you are not going through the "
        "Zscaler proxy service.",
        kFlags);
    return pattern;
}

boost::regex const& throughZscaler()
{
    static const boost::regex pattern("You are accessing the Internet via Zscaler Cloud: (.*) in the (.*) cloud.",
                                      kFlags);
    return pattern;
}

} // namespace

NetworkTestZScaler::NetworkTestZScaler(IQtNetworkPlugin const& plugin, NetworkCheckSettings const& settings)
    : NetworkTestRest("zscaler", common::FmtLogger("NetworkTestZScaler"), plugin, settings.transferTimeout),
      url_(settings.zscalerUrl)
{
}

void NetworkTestZScaler::handleResponse(std::string const& body)
{
    try {
        if (boost::regex_search(body, notThroughZscaler())) {
            logger().info("Not using ZScaler");
            setResult("NotActive", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Success);
            return;
        }
        if (boost::smatch match; boost::regex_search(body, match, throughZscaler())) {
            logger().info("Using ZScaler: {} ({})", match.str(1), match.str(2));
            setResult("Active", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Success);
            return;
        }
    } catch (std::exception const& e) {
        // The matcher gives up on pages too complex for its limits.
        logger().error("Could not search the page: {}", e.what());
    }
    setResult("Inconclusive", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Warning);
    logger().info("Inconclusive");
}

} // namespace corvale::networkchecker
