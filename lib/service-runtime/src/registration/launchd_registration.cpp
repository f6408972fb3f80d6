/*
 * Registers and unregisters launchd agents and daemons. It writes a property-list job file into a
 * LaunchAgents or LaunchDaemons folder resolved through osapi::systemPath, then runs launchctl as
 * a child process to bootout, enable and bootstrap it. A nonzero launchctl exit code becomes an
 * error_code in launchd_error_category, whose message() asks launchctl to describe the code. Calls
 * that launchd answers with kTemporarilyUnavailable are repeated by withRetries, pausing by the
 * amount setRetryPause last stored. Unregistration boots the job out first and then deletes its
 * file.
 */
#include "service-runtime/registration/launchd_registration.h"

#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/system/result.hpp>

#include "common/logging/ilogger.h"
#include "osapi/close_fds.h"
#include "osapi/safe_pipe.h"
#include "common/util/assertion.h"
#include "osapi/console_user.h"
#include "osapi/files.h"
#include "osapi/launchctl_path.h"
#include "osapi/system_root.h"

namespace common::launchctl {

// Every label is one of these prefixes plus the caller's name; registration and unregistration
// must build it the same way to reach the same job.
const std::string AgentPrefix = "com.brivant.remotesupport.agent.";
const std::string DaemonPrefix = "com.brivant.remotesupport.daemon.";

namespace {

namespace bp = boost::process;
using boost::filesystem::path;

// launchctl's codes the registration looks at.
constexpr int kNoSuchService = 113;
constexpr int kTemporarilyUnavailable = 125;
// Bounds withRetries: at most 5 calls, so at most 5 pauses.
constexpr int kMaxAttempts = 5;

// Atomic because setRetryPause may store while another thread's withRetries loads; the default
// pause is 1000 ms.
std::atomic<std::chrono::milliseconds::rep> retryPauseMs{1000};

// The category lets a launchctl exit code compare equal to launchdError(kNoSuchService) and the
// like.
std::error_code launchdError(int code)
{
    return {code, launchd_error_category()};
}

boost::system::error_code invalidArgument()
{
    return {EINVAL, boost::system::generic_category()};
}

// Builds text for the debug log only: {"bootout", "gui/501/x"} gives "bootout gui/501/x".
std::string joined(std::vector<std::string> const& arguments)
{
    std::string text;
    for (auto const& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

// Runs launchctl with every standard stream on null. `error` ends up holding a spawn failure, a
// wait failure or a nonzero exit code. With `detach`, only the spawn is checked, because the child
// is never waited for.
void launchctlExecute(std::vector<std::string> const& arguments, std::error_code& error, FmtLogger const& logger,
                      bool detach)
{
    logger.debug("launchctl {}", joined(arguments));
    // Callers reuse one error_code across several calls, so a stale value would otherwise outlive
    // a successful run.
    error.clear();
    bp::child child(bp::exe = osapi::launchctlPath().string(), bp::args = arguments, bp::std_in < bp::null,
                    bp::std_out > bp::null, bp::std_err > bp::null, process::CloseFds{}, error);
    if (error)
        return;
    if (detach) {
        child.detach();
        return;
    }
    child.wait(error);
    if (error)
        return;
    // A clean wait with a nonzero exit still fails; exit 0 leaves `error` cleared.
    if (const int code = child.exit_code(); code != 0)
        error = launchdError(code);
}

void launchctlBootout(std::string const& domain, std::string const& label, std::error_code& error,
                      FmtLogger const& logger, bool detach)
{
    // The service target is "domain/label", for example "gui/501/" followed by the label.
    launchctlExecute({"bootout", domain + "/" + label}, error, logger, detach);
}

void launchctlEnable(std::string const& domain, std::string const& label, std::error_code& error,
                     FmtLogger const& logger)
{
    launchctlExecute({"enable", domain + "/" + label}, error, logger, false);
}

void launchctlBootstrap(std::string const& domain, path const& file, std::error_code& error, FmtLogger const& logger)
{
    // Bootstrap takes the domain and the file path as two separate arguments.
    launchctlExecute({"bootstrap", domain, file.string()}, error, logger, false);
}

// Tries again while launchd reports the job busy, pausing after every such
// answer (the last one too).
template <class Attempt>
void withRetries(Attempt attempt, std::error_code& error)
{
    // If launchd stays busy, attempt runs 5 times with a pause after each, and `error` keeps the
    // busy code. Any other result, success included, returns at once.
    for (int i = 0; i < kMaxAttempts; ++i) {
        attempt(error);
        if (error != launchdError(kTemporarilyUnavailable))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs.load()));
    }
}

// The user database's entry of `uid`, or why there is none.
boost::system::result<passwd*> userEntry(std::uint32_t uid, FmtLogger const& logger)
{
    // getpwuid returns null both for a missing entry and for a failure, so errno, cleared
    // beforehand, is the only way to tell them apart.
    errno = 0;
    passwd* entry = ::getpwuid(uid);
    if (errno != 0) {
        const std::error_code error(errno, std::system_category());
        logger.error("Error fetching passwd entry for uid {}: {}", uid, fmt_ec{error});
        // Re-wrapped as a boost error so it fits boost::system::result.
        return boost::system::error_code(error.value(), boost::system::system_category());
    }
    if (!entry) {
        logger.error("No passwd entry for uid {}", uid);
        return invalidArgument();
    }
    return entry;
}

// AllUsers ignores `uid`; PerUser resolves it to that user's home directory.
boost::system::result<path> launchAgentDir(AgentNamespace ns, std::uint32_t uid)
{
    FmtLogger logger("launchAgentDir");
    switch (ns) {
    case AgentNamespace::AllUsers:
        return path(osapi::systemPath("/Library/LaunchAgents").string());
    case AgentNamespace::PerUser: {
        const auto entry = userEntry(uid, logger);
        if (!entry)
            return entry.error();
        return path(osapi::systemPath((*entry)->pw_dir).string()) / "Library/LaunchAgents";
    }
    }
    // Reached only by a value outside the enum; without assertions it fails as an invalid
    // argument.
    BOOST_ASSERT_MSG(false, "Unreachable");
    return invalidArgument();
}

// Names come from callers that may have them from outside (a company id):
// one that could leave the folder or change a launchctl argument is refused.
bool validName(std::string_view name)
{
    // Refuses empty names, '/', control bytes and DEL, so "a/b" or a name holding a newline is
    // rejected.
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

boost::system::result<path> launchAgentPlist(AgentNamespace ns, std::uint32_t uid, std::string const& label)
{
    auto dir = launchAgentDir(ns, uid);
    if (!dir)
        return dir.error();
    // The file name is the full label plus ".plist".
    return *dir / (label + ".plist");
}

path launchDaemonPlist(std::string const& label)
{
    return path(osapi::systemPath("/Library/LaunchDaemons").string()) / (label + ".plist");
}

// --- the property list ---

// Text that XML 1.0 can't hold gives nullopt.
std::optional<std::string> xmlText(std::string_view text)
{
    // Escapes only &, < and >, which is enough for element content. Tab, newline and CR pass
    // through, while any other control byte or DEL makes the whole text unusable: "a<b" gives
    // "a&lt;b", and "a\x01" gives nullopt.
    std::string escaped;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f)
            return std::nullopt;
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

// An out-of-range value gives an empty list, and plistText then omits LimitLoadToSessionType.
std::vector<std::string> sessionTypes(SessionType type)
{
    switch (type) {
    case SessionType::Aqua: return {"Aqua"};
    case SessionType::AquaAndLoginWindow: return {"Aqua", "LoginWindow"};
    }
    return {};
}

// Everything plistText needs for one job; daemons leave sessionType empty.
struct JobDescription {
    std::string label;
    path program;
    path workingFolder;
    std::vector<std::string> arguments;
    std::optional<SessionType> sessionType;  // agents only
};

// One unrepresentable string makes the whole result nullopt rather than a file with an empty
// string; the string lambda substitutes "" only so that building can continue while
// `representable` records the failure.
std::optional<std::string> plistText(JobDescription const& job)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    bool representable = true;
    auto string = [&](std::string_view text) {
        const auto escaped = xmlText(text);
        representable = representable && escaped;
        return "<string>" + escaped.value_or("") + "</string>";
    };
    auto array = [&](std::vector<std::string> const& items) {
        std::string text = "\t<array>\n";
        for (auto const& item : items)
            text += "\t\t" + string(item) + "\n";
        return text + "\t</array>\n";
    };

    // launchd's ProgramArguments starts with the program itself, followed by the caller's
    // arguments.
    std::vector<std::string> programArguments = {job.program.string()};
    programArguments.insert(programArguments.end(), job.arguments.begin(), job.arguments.end());
    xml += "\t<key>Label</key>\n\t" + string(job.label) + "\n";
    xml += "\t<key>RunAtLoad</key>\n\t<true/>\n";
    xml += "\t<key>ProgramArguments</key>\n" + array(programArguments);
    xml += "\t<key>WorkingDirectory</key>\n\t" + string(job.workingFolder.string()) + "\n";
    xml += "\t<key>KeepAlive</key>\n\t<true/>\n";
    if (job.sessionType) {
        if (const auto types = sessionTypes(*job.sessionType); !types.empty())
            xml += "\t<key>LimitLoadToSessionType</key>\n" + array(types);
    }
    xml += "</dict>\n</plist>\n";
    return representable ? std::optional(xml) : std::nullopt;
}

bool writePlist(path const& file, JobDescription const& job, std::optional<osapi::FileOwner> owner)
{
    const auto text = plistText(job);
    // Fails when the text is unrepresentable or replaceFile's result tests true. The file is
    // written as mode 0644 through a ".tmp" name, flushed to disk and, for per-user agents, given
    // to `owner`.
    return text && !osapi::replaceFile(file.string(), *text, 0644, ".tmp", osapi::FlushToDisk::Yes, owner);
}

// The user a per-user agent's file belongs to.
std::optional<osapi::FileOwner> agentFileOwner(AgentNamespace ns, std::uint32_t uid, FmtLogger const& logger)
{
    // Only per-user agents get an owner; an all-users agent gets none.
    if (ns != AgentNamespace::PerUser)
        return std::nullopt;
    const auto entry = userEntry(uid, logger);
    if (!entry)
        return std::nullopt;
    return osapi::FileOwner{(*entry)->pw_uid, (*entry)->pw_gid};
}

// --- loading and unloading ---

// Unloads an older copy of the job, enables it and loads `file`: the
// bootstrap's error. Bootout and enable failures are only logged, each after
// its `...Warning` text.
std::error_code loadJob(std::string const& domain, std::string const& label, path const& file,
                        FmtLogger const& logger, std::string_view bootoutWarning, std::string_view enableWarning)
{
    std::error_code error;
    // The error is reused across all three steps; each launchctlExecute clears it first, so only
    // the bootstrap's outcome is returned.
    withRetries([&](std::error_code& e) { launchctlBootout(domain, label, e, logger, false); }, error);
    // kNoSuchService only means nothing was loaded yet, which is normal on a first registration.
    if (error && error != launchdError(kNoSuchService))
        logger.warning("{}, error: {}", bootoutWarning, fmt_ec{error});
    withRetries([&](std::error_code& e) { launchctlEnable(domain, label, e, logger); }, error);
    if (error)
        logger.warning("{}, error: {}", enableWarning, fmt_ec{error});

    // The bootstrap is not retried, and its error alone decides success.
    launchctlBootstrap(domain, file, error, logger);
    return error;
}

// Deletes a job's file (`kind` "agent" or "daemon") unless it is gone
// already; a failure is logged only.
void removeJobFile(path const& file, std::string_view kind, FmtLogger const& logger)
{
    boost::system::error_code removeError;
    // symlink_status so a dangling symlink is still found and removed; a missing file returns
    // without a warning.
    if (boost::filesystem::symlink_status(file, removeError).type() == boost::filesystem::file_not_found)
        return;
    boost::filesystem::remove(file, removeError);
    if (removeError)
        logger.warning("Couldn't remove {} .plist {}, error: {}", kind, file.string(), fmt_ec{removeError});
}

} // namespace

bool registerAgent(std::string_view target, std::uint32_t uid, AgentNamespace ns, std::string_view name,
                   path const& program, path const& workingFolder, std::vector<std::string> const& arguments,
                   SessionType sessionType)
{
    FmtLogger logger("registerAgent");
    std::string domain;
    // uid 0 with target "loginwindow" selects "loginwindow", and uid 501 selects "gui/501". uid 0
    // with any other target leaves the domain empty, which the assertion below rejects.
    if (target == "loginwindow" && uid == 0)
        domain = "loginwindow";
    else if (uid != 0)
        domain = fmt::format("gui/{}", uid);
    BOOST_ASSERT_MSG(!domain.empty(),
                     "Programmer error, a launchd domain can't be selected for the specified parameters");

    const std::string label = AgentPrefix + std::string(name);
    // An invalid name takes the same error path as an unresolvable folder.
    const auto file = validName(name) ? launchAgentPlist(ns, uid, label) : invalidArgument();
    logger.debug("Registering {}/{} for {}", domain, label, uid);
    if (!file) {
        logger.error("Couldn't determine p-list file location for agent {} and user id {}, error: {}", label, uid,
                     fmt_ec{file.error()});
        return false;
    }

    // Removes a per-user file with the same label for this uid, so the job is not defined twice;
    // failures are ignored.
    if (ns == AgentNamespace::AllUsers) {
        if (const auto perUser = launchAgentPlist(AgentNamespace::PerUser, uid, label)) {
            boost::system::error_code ignored;
            boost::filesystem::remove(*perUser, ignored);
        }
    }

    const JobDescription job{label, program, workingFolder, arguments, sessionType};
    const auto owner = agentFileOwner(ns, uid, logger);
    // A per-user agent needs its owner; a missing passwd entry fails before anything is written.
    if ((ns == AgentNamespace::PerUser && !owner) || !writePlist(*file, job, owner)) {
        logger.error("Can't create .plist file {}", file->string());
        return false;
    }

    const auto error = loadJob(domain, label, *file, logger,
                               "launchctl bootout should practically never error out, at least for LaunchAgents",
                               "launchctl enable should practically never error out, at least for LaunchAgents");
    if (error) {
        logger.error("Couldn't register agent {} for {}, error: {}", name, uid, fmt_ec{error});
        return false;
    }
    logger.info("Agent {} registered", name);
    return true;
}

void unregisterAgent(AgentNamespace ns, std::string_view name)
{
    // Targets the active console user's uid.
    unregisterAgent(ns, name, util::GetActiveUser().uid);
}

void unregisterAgent(AgentNamespace ns, std::string_view name, std::uint32_t uid)
{
    // The log knows both unregistrations by these component names.
    FmtLogger logger("unregisterAgent_impl");
    // uid 0 selects the loginwindow domain, and any other uid selects "gui/<uid>".
    const std::string domain = uid != 0 ? fmt::format("gui/{}", uid) : "loginwindow";
    const std::string label = AgentPrefix + std::string(name);
    if (!validName(name)) {
        logger.error("Couldn't determine pList file location for agent {} and user id {}, error: {}", label, uid,
                     fmt_ec{invalidArgument()});
        return;
    }

    // Unloaded also when its file cannot be found (a user's home gone): a
    // loaded job would otherwise run on.
    std::error_code error;
    // The bootout happens before the file is located and is not retried; its failure is only a
    // warning.
    launchctlBootout(domain, label, error, logger, false);
    if (error)
        logger.warning("Couldn't unregister agent {} for {}, error: {}", name, uid, fmt_ec{error});
    const auto file = launchAgentPlist(ns, uid, label);
    if (!file) {
        logger.error("Couldn't determine pList file location for agent {} and user id {}, error: {}", label, uid,
                     fmt_ec{file.error()});
        return;
    }
    removeJobFile(*file, "agent", logger);
}

bool registerDaemon(std::string_view name, path const& program, path const& workingFolder,
                    std::vector<std::string> const& arguments)
{
    FmtLogger logger("registerDaemon");
    const std::string label = DaemonPrefix + std::string(name);
    if (!validName(name)) {
        logger.error("Couldn't determine p-list file location for daemon {}, error: {}", label,
                     fmt_ec{invalidArgument()});
        return false;
    }
    const path file = launchDaemonPlist(label);
    logger.debug("Registering {}", label);

    // Daemons carry no session type and keep the file's default owner.
    if (!writePlist(file, {label, program, workingFolder, arguments, std::nullopt}, std::nullopt)) {
        logger.error("Can't create .plist file {}", file.string());
        return false;
    }

    // Daemons always live in the "system" domain.
    const auto error = loadJob("system", label, file, logger, "launchctl bootout failed", "launchctl enable failed");
    if (error) {
        logger.error("Couldn't register daemon {}, error: {}", name, fmt_ec{error});
        return false;
    }
    logger.info("Daemon {} registered", name);
    return true;
}

void unregisterDaemonAsync(std::string_view name)
{
    FmtLogger logger("unregisterDaemon_impl");
    if (!validName(name)) {
        logger.error("Couldn't determine p-list file location for daemon {}, error: {}", name,
                     fmt_ec{invalidArgument()});
        return;
    }
    const std::string label = DaemonPrefix + std::string(name);

    std::error_code error;
    // Detached, so the result reflects only the spawn, and the file is removed while launchctl may
    // still be running.
    launchctlBootout("system", label, error, logger, true);
    if (error)
        logger.warning("Couldn't unregister daemon {}, error: {}", name, fmt_ec{error});
    removeJobFile(launchDaemonPlist(label), "daemon", logger);
}

const char* launchd_error_category_impl::name() const noexcept
{
    return "launchd";
}

// Runs "launchctl error <code>" and returns its output. Code 5 gets fixed text without starting a
// process, and any spawn, read or exit failure gives `unknown`.
std::string launchd_error_category_impl::message(int code) const
{
    if (code == 5)
        return "5: Input/output error, see syslog for details";

    constexpr const char* unknown = "Can't determine error text";
    process::SafePipe pipe;
    std::error_code error;
    bp::child child(bp::exe = osapi::launchctlPath().string(), bp::args = {std::string("error"), std::to_string(code)},
                    bp::std_in < bp::null, bp::std_out > pipe, bp::std_err > bp::null, process::CloseFds{}, error);
    if (error)
        return unknown;
    std::string output;
    const int exitCode = process::communicate(child, pipe, output, error);
    return error || exitCode != 0 ? unknown : output;
}

// One static instance: error_code equality compares the category's identity, so every launchdError
// must use this same object.
std::error_category const& launchd_error_category()
{
    static const launchd_error_category_impl category;
    return category;
}

// Takes effect at the next pause of any withRetries loop.
void setRetryPause(std::chrono::milliseconds pause)
{
    retryPauseMs = pause.count();
}

} // namespace common::launchctl
