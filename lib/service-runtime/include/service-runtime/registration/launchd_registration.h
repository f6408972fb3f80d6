#pragma once
// Registering the program's processes with launchd.
//
// Every long-running process is started by launchd: a service role registers
// itself and ends, and launchd starts it again; the services start their
// user-interface and remote-control processes by registering them as launch
// agents. Registration writes the job's property list (XML plist 1.0) and
// drives the launchctl tool (osapi::launchctlPath()) to unload an older copy
// of the job, enable it and load the new file:
//
//   launchctl bootout <domain>/<label>
//   launchctl enable <domain>/<label>
//   launchctl bootstrap <domain> <plist file>
//
// Domains: "gui/<uid>" for a logged-in user, "loginwindow" for the login
// window, "system" for daemons. launchctl's non-zero exit codes become errors
// of launchd_error_category().
//
// Files, all under the system root (osapi::systemPath):
//   daemons              /Library/LaunchDaemons/<DaemonPrefix><name>.plist
//   agents, AllUsers     /Library/LaunchAgents/<AgentPrefix><name>.plist
//   agents, PerUser      <home of the uid>/Library/LaunchAgents/<AgentPrefix><name>.plist
// A file is written to a temporary file that then replaces it, never through
// a symbolic link; a per-user agent's file belongs to that user. Folders are
// not created. Names must not hold '/' or control characters.
//
// Every call blocks while launchctl runs (a registration up to some seconds
// while launchd reports the job busy), except unregisterDaemonAsync.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace boost::filesystem {
class path;
}

namespace common::launchctl {

// "com.brivant.remotesupport.agent.": an agent's label is this and its name.
extern const std::string AgentPrefix;
// "com.brivant.remotesupport.daemon.": a daemon's label is this and its name.
extern const std::string DaemonPrefix;

// Which folder an agent's file goes to.
enum class AgentNamespace : std::uint32_t {
    PerUser = 0,   // "Library/LaunchAgents" in the home folder of the user
    AllUsers = 1,  // "/Library/LaunchAgents"
};

// The kinds of login session launchd may load an agent in ("LimitLoadToSessionType").
enum class SessionType : std::uint32_t {
    Aqua = 0,                // ["Aqua"]
    AquaAndLoginWindow = 1,  // ["Aqua", "LoginWindow"]
    // any other value: no limit
};

// Registers and loads a launch agent running `program` with `arguments` in
// `workingFolder`. `target` is the console user's name as the caller knows
// it: "loginwindow" with uid 0 stands for the login window; otherwise the
// agent goes to the domain of `uid`, which must not be 0. For AllUsers a
// per-user file of the same label is removed first. True when the job was
// loaded; only a missing file location, a failed write or a failed bootstrap
// give false (bootout and enable failures are logged).
bool registerAgent(std::string_view target, std::uint32_t uid, AgentNamespace ns, std::string_view name,
                   boost::filesystem::path const& program, boost::filesystem::path const& workingFolder,
                   std::vector<std::string> const& arguments, SessionType sessionType);

// Unloads the agent of the current console user (the login window's when
// nobody is logged in) and deletes its file. Failures are logged only.
void unregisterAgent(AgentNamespace ns, std::string_view name);

// The same for the agent registered in the domain of `uid` (the login
// window's for 0), whoever is at the console now.
void unregisterAgent(AgentNamespace ns, std::string_view name, std::uint32_t uid);

// Registers and loads a launch daemon, as registerAgent does for agents.
bool registerDaemon(std::string_view name, boost::filesystem::path const& program,
                    boost::filesystem::path const& workingFolder, std::vector<std::string> const& arguments);

// Starts unloading the daemon without waiting for launchctl (the daemon may
// be the caller) and deletes its file at once. Failures are logged only.
void unregisterDaemonAsync(std::string_view name);

// launchctl's exit codes. message(5) is a fixed text; any other code's text
// is what `launchctl error <code>` prints, or "Can't determine error text".
class launchd_error_category_impl : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

std::error_category const& launchd_error_category();

// How long registration waits before it tries a bootout or enable again
// that launchd refused as temporarily unavailable; one second unless set.
void setRetryPause(std::chrono::milliseconds pause);

} // namespace common::launchctl
