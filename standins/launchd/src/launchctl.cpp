/*
 * Implements the launchctl command line. runLaunchctl picks the subcommand, and each handler
 * checks its arguments and targets locally. bootstrap, bootout and enable then send one Request to
 * the job runner through askRunner and turn its Reply into the exit code. Failures print through
 * failed, which writes any detail line before "<Command> failed: <code>: <text>". Only the error
 * subcommand writes to out.
 */
#include "launchd/launchctl.h"

#include <charconv>
#include <ostream>

#include "launchd/domain.h"
#include "launchd/errors.h"
#include "launchd/job.h"
#include "launchd/runner_client.h"

namespace launchd {

namespace {

constexpr const char* usageText =
    "Usage: launchctl <subcommand> ...\n"
    "  bootstrap <domain-target> <plist-path>  load a job and start it when it asks to\n"
    "  bootout <service-target>                stop a job and unload it\n"
    "  enable <service-target>                 allow a job to be loaded\n"
    "  error <code>                            print the text of an exit code\n"
    "Domain targets: system, gui/<uid>, loginwindow. Service targets: <domain-target>/<label>.\n";

// Every bad command line prints the usage text and exits with Usage (64).
int usage(std::ostream& err)
{
    err << usageText;
    return Usage;
}

// Returns the code it printed, so callers can return its result directly.
int failed(std::ostream& err, const char* command, int code, std::string const& detail = {})
{
    if (!detail.empty())
        err << detail << '\n';
    err << command << " failed: " << errorLine(code) << '\n';
    return code;
}

// Only gui domains can be missing: "gui/<uid>" exists when the user database knows that uid, while
// system and loginwindow always exist.
bool domainExists(Domain const& domain)
{
    return domain.kind != Domain::Kind::Gui || lookupUser(domain.uid).has_value();
}

int errorCommand(std::vector<std::string> const& args, std::ostream& out, std::ostream& err)
{
    if (args.size() != 1)
        return usage(err);
    int code = 0;
    auto const& text = args[0];
    // The code is parsed as a signed int, so "-1" prints "-1: Unknown error: -1", while "12a" or
    // an empty text is a usage error.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return usage(err);
    out << errorLine(code) << '\n';
    return Success;
}

int bootstrapCommand(std::vector<std::string> const& args, std::ostream& err, std::filesystem::path const& runner)
{
    constexpr const char* name = "Bootstrap";
    if (args.size() != 2)
        return usage(err);
    auto domain = parseDomain(args[0]);
    // The domain is checked before the file is read, so a bad domain gives NoSuchDomain (112) even
    // when the file is also missing.
    if (!domain || !domainExists(*domain))
        return failed(err, name, NoSuchDomain);
    auto loaded = readJobFile(args[1]);
    if (loaded.code != Success)
        return failed(err, name, loaded.code, loaded.message);

    Request request;
    request.command = Request::Command::Bootstrap;
    // The domain is sent in its normalised form: "gui/0501" parses to uid 501 and is sent as
    // "gui/501".
    request.domain = domain->name();
    request.label = loaded.job.label;
    request.job = std::move(loaded.job);
    // Only bootstrap may start the runner program when none listens, since loading a job needs a
    // running runner.
    auto reply = askRunner(request, runnerFiles(), StartRunner::IfNeeded, runner);
    return reply->code == Success ? Success : failed(err, name, reply->code, reply->message);
}

// bootout and enable: both address one service.
int serviceCommand(Request::Command command, std::vector<std::string> const& args, std::ostream& err,
    std::filesystem::path const& runner)
{
    // These names open the failure line, e.g. "Boot-out failed: 113: Could not find specified
    // service".
    const char* name = command == Request::Command::Bootout ? "Boot-out" : "Enable";
    if (args.size() != 1)
        return usage(err);
    auto target = parseServiceTarget(args[0]);
    if (!target || !domainExists(target->domain))
        return failed(err, name, NoSuchDomain);
    // parseServiceTarget leaves the label unchecked, so it is checked here; "system/" gives
    // InvalidLabel (110).
    if (!validLabel(target->label))
        return failed(err, name, InvalidLabel);

    Request request;
    request.command = command;
    request.domain = target->domain.name();
    request.label = target->label;
    // With StartRunner::No, a missing runner yields nullopt instead of a runner being started just
    // to answer.
    auto reply = askRunner(request, runnerFiles(), StartRunner::No, runner);
    // Without a runner nothing is loaded, and nothing is being stopped.
    if (!reply)
        reply = Reply{command == Request::Command::Bootout ? NoSuchService : Success, ""};
    return reply->code == Success ? Success : failed(err, name, reply->code, reply->message);
}

} // namespace

int runLaunchctl(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err,
    std::filesystem::path const& runnerProgram)
{
    if (arguments.empty())
        return usage(err);
    auto const& command = arguments.front();
    // The subcommand is dropped, so each handler sees only its own arguments.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "error")
        return errorCommand(rest, out, err);
    if (command == "bootstrap")
        return bootstrapCommand(rest, err, runnerProgram);
    if (command == "bootout")
        return serviceCommand(Request::Command::Bootout, rest, err, runnerProgram);
    if (command == "enable")
        return serviceCommand(Request::Command::Enable, rest, err, runnerProgram);
    // An unknown subcommand prints its name, then the usage text, and exits with Usage.
    err << "Unrecognized subcommand: " << command << '\n';
    return usage(err);
}

} // namespace launchd
