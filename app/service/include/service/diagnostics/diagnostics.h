#pragma once
// The technician's diagnostics commands: chat messages that begin with
// "/diag " followed by a command name and its words.
//
// Diagnostics watches the session's chat (it observes the session
// controller, which reports only the technician's messages) and runs the
// named command at once, inside the notification: commands read and change
// parameters and log levels, send diagnostic messages to the session window
// and the remote-control process, ask the session controller for test hooks
// and reboots, and offer the log files to the technician. Answers go back as
// ordinary chat messages of this side. A command checks all of its words
// before it acts, so one that answers with an error has changed nothing.
// Replays of the chat history are never commands; the "/diag " message itself
// reaches the session window like every other chat message.
//
// "help" (and "?") lists the commands of the listed table; the hidden table
// holds commands that run alike but are not listed. Names are case-sensitive.
// Main thread only.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/session/isession_controller.h"

namespace common {
class ILogger;
class IParams;
} // namespace common

namespace interprocess {
class IIpcController;
}

namespace corvale::service {

namespace filemanagerV1 {
class IFileManager;
}

class IDiagnostics {
public:
    // Delivers one serialised interprocess message to the remote-control process.
    using RcSender = std::function<void(std::string const&)>;

    virtual ~IDiagnostics() = default;

    // A Diagnostics with its own logger "Diagnostics". Every reference must
    // outlive the object.
    static std::unique_ptr<IDiagnostics> create(ISessionController& sessionController, common::IParams& params,
                                                interprocess::IIpcController& ipc, RcSender rcSender,
                                                filemanagerV1::IFileManager& fileManager);
};

class Diagnostics final : public IDiagnostics, public ISessionControllerClient {
public:
    using Words = std::vector<std::string>;
    using Command = std::function<void(Words const&)>;
    using CommandTable = std::map<std::string, Command>;

    // Starts listening to the session controller's chat at once. The log
    // files are those of the user write path, or of `logFolder`.
    Diagnostics(ISessionController& sessionController, common::IParams& params, interprocess::IIpcController& ipc,
                RcSender rcSender, filemanagerV1::IFileManager& fileManager, std::unique_ptr<common::ILogger> logger);
    Diagnostics(ISessionController& sessionController, common::IParams& params, interprocess::IIpcController& ipc,
                RcSender rcSender, filemanagerV1::IFileManager& fileManager, std::unique_ptr<common::ILogger> logger,
                std::filesystem::path logFolder);
    ~Diagnostics() override;
    Diagnostics(Diagnostics const&) = delete;
    Diagnostics& operator=(Diagnostics const&) = delete;

    // ---- ISessionControllerClient ----
    void onSessionControllerChatMessageReceived(std::string text, bool history) override;

    // The words of a command text: split at spaces (empty pieces dropped),
    // each trimmed of white space at its ends; a piece of white space only
    // stays as an empty word.
    static Words tokenize(std::string const& text);

    // The entries of the log folder whose extension is exactly ".log" and
    // that are regular files of the service's own user (never a link), in
    // the order the folder lists them; none when it cannot be read.
    std::vector<std::filesystem::path> getLogFiles() const;

private:
    void registerCommands();
    void answer(std::string const& text);
    void sendToWindow(std::string const& text);
    void sendToRc(std::string const& text);

    void help(Words const& words);
    void setLogLevel(Words const& words);
    // Keys of secrets and of the customer's consent are neither shown nor
    // set: true, with the refusal answered, for such a key.
    bool refusedParameter(std::string const& command, std::string const& key);
    void getParam(Words const& words);
    void setParam(Words const& words);
    void setSafeModeTimeout(Words const& words);
    void pingSettings(Words const& words);
    void heartbeatSettings(Words const& words);
    void logUpload(Words const& words);
    void reboot(Words const& words);
    void videoBandwidthEstimate(Words const& words);
    void videoMaxQuantization(Words const& words);
    void mainThreadStuck(Words const& words);
    void jingleLogLevel(Words const& words);
    void videoSettings(Words const& words);
    void setCursor(Words const& words);
    void changeDesktopSession(Words const& words);
    void setAutologin(Words const& words);

    ISessionController& sessionController_;
    common::IParams& params_;
    interprocess::IIpcController& ipc_;
    filemanagerV1::IFileManager& fileManager_;
    std::unique_ptr<common::ILogger> logger_;
    std::filesystem::path logFolder_;
    CommandTable commands_;
    CommandTable hiddenCommands_;
    RcSender rcSender_;
};

} // namespace corvale::service
