#pragma once
// How long the logger process waits for things.
//
// The defaults are the product's. The environment variable
// HELMORA_LOGGER_TIMINGS overrides any of them with a comma-separated list of
// "<name>=<milliseconds>", e.g. "batch=200,flushDeadline=2000", so tests and
// the demo need not wait minutes. The names are those in brackets below.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace loggerprocess {

struct LoggerTimings {
    using ms = std::chrono::milliseconds;

    ms batch{30000};              // [batch] a batch that did not fill up goes out this often
    ms resend{5000};              // [resend] first interval of the rounds that resend pending records
    ms resendLimit{64000};        // [resendLimit] the resend interval doubles up to this
    ms ownerWait{300000};         // [ownerWait] a start that hears nothing from its owner this long ends
    ms uploadTimeout{30000};      // [uploadTimeout] an upload that transfers nothing this long fails
    ms flushDeadline{10000};      // [flushDeadline] the final flush waits this long for its uploads
    ms updaterWaitAtStart{1000};  // [updaterWaitAtStart] wait for the updater's "finished" mark at start
    ms updaterWaitAtFlush{30000}; // [updaterWaitAtFlush] the same, at the final flush
    ms updaterPoll{1000};         // [updaterPoll] how often the updater's file is looked at meanwhile

    // The defaults, overridden by the entries of `overrides`. An entry with an
    // unknown name or a value that is not a positive number of milliseconds
    // is left out and described to `reject`.
    static LoggerTimings parse(std::string_view overrides, std::function<void(std::string const&)> const& reject);

    // parse() of HELMORA_LOGGER_TIMINGS; rejected entries are logged.
    static LoggerTimings fromEnvironment();
};

} // namespace loggerprocess
