/*
 * Starts a program from an argument vector through Boost.Process, with null standard streams and
 * CloseFds, waits for it, and turns the outcome into the tail of a failure text.
 */
#include "archive/program.h"

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>

#include "archive/zip.h"
#include "osapi/close_fds.h"

namespace archive {

std::optional<int> run(std::filesystem::path const& program, std::vector<std::string> const& arguments,
                       std::error_code& error)
{
    namespace bp = boost::process;
    // Cleared first, so the checks below see only what spawning and waiting report.
    error.clear();
    bp::child child(bp::exe = program.string(), bp::args = arguments, bp::std_in < bp::null, bp::std_out > bp::null,
                    bp::std_err > bp::null, common::process::CloseFds{}, error);
    if (error)
        return std::nullopt;
    child.wait(error);
    if (error)
        return std::nullopt;
    return child.exit_code();
}

std::string exitText(std::optional<int> code, std::error_code const& error)
{
    if (code)
        return " failed with exit code: " + std::to_string(*code);
    // Without a code, a listingCategory error means unpack() refused the archive before any tool
    // ran, so a ".." entry gives " refused: " plus that fault's message.
    if (error.category() == listingCategory())
        return " refused: " + error.message();
    return " could not be run: " + error.message();
}

} // namespace archive
